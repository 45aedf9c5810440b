// The program's second face, qp: the habits of gzip, xz and zstd users
// (qp FILE... makes FILE.qp, -d restores, -c writes standard output, no
// FILE reads standard input), over the same runs as quellpack {c|d}.
#pragma once

#include <string>
#include <vector>

#include "driver/format/hooks.hpp"

namespace quellpack::driver {

// Which face a program name asks for: qp, unqp (qp -d) and qpcat (qp -dc);
// None for any other name (quellpack).
enum class QpFace { None, Qp, Unqp, Qpcat };

QpFace qpFaceOf(const std::string& programName);

// Runs the qp face on `args` (the program name excluded); returns the exit
// status: 0, or 1 when anything failed (the other files are still done).
int runQp(const std::vector<std::string>& args, QpFace face, const format::Hooks& hooks);

}  // namespace quellpack::driver
