"""Turns benchmark results into the printed table, docs/BENCHMARKS.md and
the scaling plot (matplotlib, or gnuplot where matplotlib is missing)."""
import os
import shutil
import subprocess

import floor
import peers

PLOT = "benchmark-scaling.png"
KIND_ORDER = ["text", "binary", "mix", "random", "debruijn"]


def mb(nbytes):
    return nbytes / 1e6


def peak(row):
    return max(row["c_rss"], row["d_rss"])


def speed(row, key):
    return mb(row["size"]) / row[key] if row[key] else float("inf")


def find(rows, name, program):
    for r in rows:
        if r["input"] == name and r["program"] == program and r["status"] == "ok":
            return r
    return None


QUELLPACKS = ("quellpack", peers.ONE_THREAD)


def ratios(row, rows):
    """A quellpack row's compress speed, decompress speed, peak memory and
    compress speed in wall time relative to PPMd order 4 on the same input."""
    ref = find(rows, row["input"], peers.PPMD)
    if row["program"] not in QUELLPACKS or ref is None or row["status"] != "ok":
        return None
    return (speed(row, "c_cpu") / speed(ref, "c_cpu"), speed(row, "d_cpu") / speed(ref, "d_cpu"),
            peak(row) / peak(ref), speed(row, "c_wall") / speed(ref, "c_wall"))


def table(header, lines):
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    out += ["| " + " | ".join(line) + " |" for line in lines]
    return "\n".join(out)


def main_table(rows):
    header = ["input", "MB", "program", "bits/byte", "compress MB/s", "wall", "decompress MB/s", "peak MB",
              "peak B/B", "vs PPMd o4: compress", "wall", "decompress", "memory"]
    lines = []
    for r in rows:
        line = [r["input"], f"{mb(r['size']):.2f}", r["program"]]
        if r["status"] != "ok":
            lines.append(line + [r["status"]] + ["-"] * 9)
            continue
        line += [f"{8 * r['packed'] / r['size']:.3f}", f"{speed(r, 'c_cpu'):.2f}", f"{speed(r, 'c_wall'):.2f}",
                 f"{speed(r, 'd_cpu'):.2f}", f"{mb(peak(r)):.1f}", f"{peak(r) / r['size']:.1f}"]
        q = ratios(r, rows)
        line += [f"{q[0]:.2f}x", f"{q[3]:.2f}x", f"{q[1]:.2f}x", f"{q[2]:.2f}x"] if q else ["", "", "", ""]
        lines.append(line)
    return table(header, lines)


def scaling_table(rows):
    """quellpack's CPU time and peak memory per scale input."""
    header = ["input", "MB", "compress s", "decompress s", "compress s/MB", "decompress s/MB", "peak MB",
              "peak B/B"]
    lines = []
    for r in rows:
        if r["program"] != "quellpack" or r["kind"] not in KIND_ORDER:
            continue
        if r["status"] != "ok":
            lines.append([r["input"], f"{mb(r['size']):.0f}", r["status"]] + ["-"] * 5)
            continue
        lines.append([r["input"], f"{mb(r['size']):.0f}", f"{r['c_cpu']:.2f}", f"{r['d_cpu']:.2f}",
                      f"{r['c_cpu'] / mb(r['size']):.3f}", f"{r['d_cpu'] / mb(r['size']):.3f}",
                      f"{mb(peak(r)):.1f}", f"{peak(r) / r['size']:.1f}"])
    return table(header, lines) if lines else ""


def verdict(ok):
    return "met" if ok else "not met"


def state(ok):
    return "not judged (inputs missing)" if ok is None else verdict(ok)


def figure(rows, name, value, limit, fmt="{:.2f}x"):
    """'name 0.91x' and whether value(rows, name) passes limit(v); the
    input's figure is missing (None) when it was not run."""
    v = value(rows, name)
    if v is None:
        return f"{name} not run", None
    return f"{name} {fmt.format(v)}", limit(v)


def line(number, what, parts):
    """One goal line from (text, ok) parts: met only when every part is."""
    oks = [ok for _, ok in parts]
    ok = False if False in oks else None if None in oks else True
    return f"{number}. {what}: " + ", ".join(text for text, _ in parts) + f": {state(ok)}"


def throughput(program, key, ref=peers.PPMD):
    """program's speed over ref's on an input, as their times' ratio."""
    def value(rows, name):
        r, p = find(rows, name, program), find(rows, name, ref)
        return p[key] / r[key] if r and p and r[key] else None
    return value


def time_ratio(program, ref, key):
    """program's time over ref's on an input."""
    def value(rows, name):
        r, p = find(rows, name, program), find(rows, name, ref)
        return r[key] / p[key] if r and p and p[key] else None
    return value


def goals(rows, micro=None):
    """The goals of the speed work, one line each, judged on this run."""
    out = []
    wall = throughput("quellpack", "c_wall")
    parts = [figure(rows, n, wall, lambda v: v >= 1.2) for n in ("corpus", "systemctl", "binary-10M")]
    parts.append(figure(rows, "text-10M", wall, lambda v: v >= 1.0))
    out.append(line(1, "two threads, compress throughput in wall time vs PPMd o4 (goal >= 1.2x; text-10M >= 1.0x)",
                    parts))
    cpu = time_ratio("quellpack", peers.ONE_THREAD, "c_cpu")
    out.append(line("1b", "two threads, total compress CPU time over one thread's (goal <= 1.3x)",
                    [figure(rows, n, cpu, lambda v: v <= 1.3) for n in ("corpus", "systemctl", "binary-10M",
                                                                         "text-10M")]))
    before = time_ratio(peers.ONE_THREAD, peers.BASELINE, "c_cpu")
    out.append(line(2, f"one thread, compress CPU time over {peers.BASELINE}'s (goal <= 1.02x)",
                    [figure(rows, n, before, lambda v: v <= 1.02) for n in ("corpus", "systemctl", "binary-10M",
                                                                             "text-10M")]))
    restore = throughput("quellpack", "d_cpu")
    out.append(line(3, "decompress CPU throughput vs PPMd o4 (goal >= 0.7x)",
                    [figure(rows, n, restore, lambda v: v >= 0.7) for n in ("corpus", "binary-10M")]))
    whole = time_ratio("quellpack", peers.PPMD_WHOLE, "c_wall")
    out.append(line(4, f"1 GB rows, compress wall time over {peers.PPMD_WHOLE}'s (goal <= 0.8x)",
                    [figure(rows, n, whole, lambda v: v <= 0.8) for n in ("binary-1G", "mix-1G")]))

    per_byte = lambda rows, n: (lambda r: peak(r) / r["size"] if r else None)(find(rows, n, "quellpack"))  # noqa
    parts = [figure(rows, n, per_byte, lambda v, limit=limit: v <= limit, "{:.1f} B/B (<= %g)" % limit)
             for n, limit in (("systemctl", 12.0), ("random-10M", 24.0), ("random-100M", 24.0))]
    gigabytes = lambda rows, n: (lambda r: peak(r) / 1e9 if r else None)(find(rows, n, "quellpack"))  # noqa
    parts.append(figure(rows, "binary-1G", gigabytes, lambda v: v <= 2.0, "{:.2f} GB (<= 2.0)"))
    added = [peak(r) / peak(o) for r in rows if r["program"] == "quellpack" and r["status"] == "ok"
             for o in [find(rows, r["input"], peers.ONE_THREAD)] if o]
    if added:
        parts.append((f"two threads' peak over one thread's at most {max(added):.2f}x (<= 1.10x)",
                      max(added) <= 1.10))
    else:
        parts.append(("two threads' peak over one thread's not measured", None))
    out.append(line(5, "memory", parts))

    bad = [r for r in rows if r["status"] != "ok"]
    if bad:
        out.append("- failures: " + "; ".join(f"{r['input']} {r['program']}: {r['status']}" for r in bad))
    return "\n".join(out)


def stage_table(rows):
    """Each compression stage's time at work on two threads, and its share
    of the wall time."""
    header = ["input", "MB", "wall s", "structure busy s", "share", "coding busy s", "share",
              "one thread CPU s", "busy sum / one thread"]
    lines = []
    for r in rows:
        st = r.get("stages")
        if r["program"] != "quellpack" or r["status"] != "ok" or not st:
            continue
        one = find(rows, r["input"], peers.ONE_THREAD)
        total = st["structure_busy"] + st["coding_busy"]
        lines.append([r["input"], f"{mb(r['size']):.2f}", f"{r['c_wall']:.2f}", f"{st['structure_busy']:.2f}",
                      f"{st['structure_busy'] / r['c_wall']:.0%}", f"{st['coding_busy']:.2f}",
                      f"{st['coding_busy'] / r['c_wall']:.0%}", f"{one['c_cpu']:.2f}" if one else "-",
                      f"{total / one['c_cpu']:.2f}x" if one else "-"])
    return table(header, lines) if lines else ""


def floor_table(floor_rows):
    """Nanoseconds a byte of the arithmetic alone against the whole programs."""
    header = ["input", "decisions a byte", "floor ns/B", "quellpack one thread CPU ns/B", "over the floor",
              "two threads wall ns/B", "over the floor", "PPMd o4 CPU ns/B", "PPMd over the floor"]
    lines = []
    for f in floor_rows:
        over = lambda v: f"{v / f['floor']:.2f}x" if v else "-"  # noqa: E731
        cell = lambda v: f"{v:.1f}" if v else "-"  # noqa: E731
        lines.append([f["input"], f"{f['decisions']:.2f}", f"{f['floor']:.1f}", cell(f["one_cpu"]),
                      over(f["one_cpu"]), cell(f["two_wall"]), over(f["two_wall"]), cell(f["ppmd_cpu"]),
                      over(f["ppmd_cpu"])])
    return table(header, lines) if lines else ""


def micro_caption(micro):
    """How the micro benchmarks' figures were taken, from what the run saved."""
    rounds = micro.get("rounds")
    calls = f"the median of {rounds} calls of each build's program, the builds taken in turn" if rounds \
        else "one call of each build's program"
    repetitions = micro.get("repetitions", 3)  # reports saved before the count was saved took three
    return f"The micro benchmarks: {calls}; each call the median of {repetitions} repetitions.\n\n"


def before_after(rows, micro=None):
    """This build against the baseline build, input by input."""
    header = ["input", "MB", "threads", "compress s before", "after", "after/before", "wall s before", "after",
              "after/before", "decompress s before", "after", "after/before", "peak MB before", "after"]
    lines = []
    for r in rows:
        if r["program"] not in QUELLPACKS or r["status"] != "ok":
            continue
        b = find(rows, r["input"], peers.BASELINE)
        if b is None:
            continue
        threads = "one" if r["program"] == peers.ONE_THREAD else "auto"
        lines.append([r["input"], f"{mb(r['size']):.2f}", threads, f"{b['c_cpu']:.2f}", f"{r['c_cpu']:.2f}",
                      f"{r['c_cpu'] / b['c_cpu']:.2f}x", f"{b['c_wall']:.2f}", f"{r['c_wall']:.2f}",
                      f"{r['c_wall'] / b['c_wall']:.2f}x", f"{b['d_cpu']:.2f}", f"{r['d_cpu']:.2f}",
                      f"{r['d_cpu'] / b['d_cpu']:.2f}x", f"{mb(peak(b)):.1f}", f"{mb(peak(r)):.1f}"])
    out = table(header, lines) if lines else ""
    before, after = (micro or {}).get("before", {}), (micro or {}).get("after", {})
    if before or after:
        names = sorted(set(before) | set(after))
        cell = lambda d, k: f"{d[k]:.1f}" if k in d else "-"  # noqa: E731
        out += ("\n\n" if out else "") + micro_caption(micro)
        out += table(["micro benchmark", "ns per decision before", "after"],
                     [[k, cell(before, k), cell(after, k)] for k in names])
    return out


def series(rows):
    """Points of the plot: {label: [(size, compress s, decompress s, peak MB)]}."""
    out = {}
    for r in rows:
        if r["program"] != "quellpack" or r["status"] != "ok":
            continue
        label = r["kind"] if r["kind"] in KIND_ORDER else r["input"]
        out.setdefault(label, []).append((r["size"], r["c_cpu"], r["d_cpu"], mb(peak(r))))
    return {k: sorted(v) for k, v in out.items()}


def plot_matplotlib(points, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter, NullFormatter

    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.5))
    for label, pts in points.items():
        x = [p[0] for p in pts]
        style = "-o" if len(pts) > 1 else "o"
        line, = left.plot(x, [p[1] for p in pts], style, label=f"{label} compress")
        left.plot(x, [p[2] for p in pts], style.replace("-", "--"), color=line.get_color(),
                  label=f"{label} decompress", markerfacecolor="none")
        right.plot(x, [p[3] for p in pts], style, color=line.get_color(), label=label)
    scale = [pts for label, pts in points.items() if label in KIND_ORDER]
    if scale:
        # Where growth in proportion to the input would run, from the smallest input.
        x0, x1 = min(p[0] for pts in scale for p in pts), max(p[0] for pts in scale for p in pts)
        for ax, col in ((left, 1), (right, 3)):
            y0 = min(p[col] for pts in scale for p in pts if p[0] == x0)
            ax.plot([x0, x1], [y0, y0 * x1 / x0], ":", color="gray", label="linear growth")
    for ax, title, ylabel in ((left, "CPU time", "seconds"), (right, "peak memory", "MB")):
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v / 1e6:g}"))
        ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
        ax.xaxis.set_minor_formatter(NullFormatter())
        ax.yaxis.set_minor_formatter(NullFormatter())
        ax.set_xlabel("input MB")
        ax.set_ylabel(ylabel)
        ax.set_title(f"quellpack {title}")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=100)


def plot_gnuplot(points, path):
    data = path + ".dat"
    with open(data, "w") as f:
        for label, pts in points.items():
            f.write(f'"{label}"\n')
            for p in pts:
                f.write(f"{p[0] / 1e6} {p[1]} {p[2]} {p[3]}\n")
            f.write("\n\n")
    plots = lambda col, extra: ", ".join(  # noqa: E731
        f"'{data}' index {i} using 1:{col} with linespoints title '{label}{extra}'"
        for i, label in enumerate(points))
    script = "\n".join([
        "set terminal pngcairo size 1100,450 font ',9'", f"set output '{path}'",
        "set logscale xy", "set grid", "set key left top", "set multiplot layout 1,2",
        "set title 'quellpack CPU time'", "set xlabel 'input MB'", "set ylabel 'seconds'",
        "plot " + plots(2, " compress") + ", " + plots(3, " decompress"),
        "set title 'quellpack peak memory'", "set ylabel 'MB'", "plot " + plots(4, ""),
        "unset multiplot"])
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    os.remove(data)


def plot(points, path):
    """Writes the plot; returns what drew it, or None when nothing could."""
    if os.environ.get("QUELLPACK_BENCH_PLOTTER") != "gnuplot":
        try:
            plot_matplotlib(points, path)
            return "matplotlib"
        except ImportError:
            pass
    if shutil.which("gnuplot"):
        plot_gnuplot(points, path)
        return "gnuplot"
    return None


def write(results, docs):
    """Writes BENCHMARKS.md and the plot into docs; returns the printed report."""
    rows, meta, micro = results["rows"], results["meta"], results.get("micro", {})
    compared = before_after(rows, micro)
    stages = stage_table(rows)
    floors = floor_table(results.get("floor", []))
    printed = "\n\n".join(part for part in (main_table(rows), goals(rows, micro), stages, floors, compared,
                                              scaling_table(rows)) if part)
    os.makedirs(docs, exist_ok=True)
    drawn = plot(series(rows), os.path.join(docs, PLOT))
    peers_line = ", ".join(f"{k} {v}" for k, v in meta["peers"].items())
    doc = f"""# Benchmarks

Produced by `{meta['command']}` on {meta['date']}, quellpack commit {meta['commit']}.

Machine: {meta['cpu']}, {meta['nproc']} CPUs, {meta['memory'] / 2**30:.0f} GiB, Linux {meta['kernel']};
compiler {meta['compiler']}; peers (Debian packages) {peers_line}.

How it measures: every program compresses the input to a file and restores
it, and the restored file is compared with the input (`cmp`). Throughput is
input MB (10^6 bytes) per second of CPU time (user + system of the process,
as `bench/measure.cpp` reads it from the kernel), or where the column says
wall, of elapsed time; each the best of {meta['runs']} runs for inputs below 50 MB
and of one run above. `quellpack` picks its threads itself (two on this
machine, for inputs of 256 KiB and more); `quellpack-1t` is the same build
with `-T1`. Peak memory is the larger
maximum resident set size of the two directions; peak B/B is that per input
byte. The ratios compare
quellpack with 7-Zip's PPMd at order 4 (`7zz a -t7z -m0=PPMd:o=4:mem=256m
-mmt1`) on the same input: above 1 is faster, or for memory, larger. The
other peers run as `bzip2 -9`, `xz -9e` and `zstd -19`.

Inputs: `corpus` is the 11 files of the shared corpus concatenated in name
order; `systemctl` is a copy of /usr/bin/systemctl. The scale inputs are
made from files on this machine: `text` from the Python standard-library
sources (`*.py` of every pyenv version, repeated when they run out), `binary`
from the shared libraries under /usr/lib, `mix` from alternating 256 KiB
blocks of the two; `random` is pseudo-random bytes from a fixed seed and
`debruijn` the start of the de Bruijn sequence of order 3 over all 256
bytes (every 3-byte string once), the inputs on which the tree grows
fastest; a list of the files behind each input lies beside it in
the work directory. Bits per byte are of each input as one file (the
corpus files compressed one by one come out lower).

{main_table(rows)}

## Goals

{goals(rows, micro)}
"""
    if stages:
        doc += ("\n## The two stages\n\nEach compression stage's time at work (its thread's time less its waits, "
                "from a build with QUELLPACK_STAGE_TIMES), as a share of the wall time of the fastest run, and "
                f"their sum over one thread's CPU time.\n\n{stages}\n")
    if floors:
        doc += ("\n## The floor\n\nThe format's own arithmetic alone (positions and sums in byte order with "
                "exclusions, the escape estimate and its training, the coder, the count and the insertion move), "
                "replayed by `bench/floor.cpp` from a trace of every decision of a one-thread compression of the "
                "sample, so without the model's misses; beside it the whole programs on the same sample (best of "
                f"{floor.RUNS} runs).\n\n{floors}\n")
    if compared:
        doc += (f"\n## Before and after\n\nThis build against `{peers.BASELINE}`, "
                f"{meta.get('baseline', 'an earlier build')}, in the same run (CPU seconds, best of the runs).\n\n"
                f"{compared}\n")
    scaling = scaling_table(rows)
    if scaling:
        doc += f"\n## Scaling\n\nquellpack's CPU time and peak memory against input size.\n\n{scaling}\n"
    if drawn:
        doc += f"\n![quellpack CPU time and peak memory against input size]({PLOT})\n"
    with open(os.path.join(docs, "BENCHMARKS.md"), "w") as f:
        f.write(doc)
    return printed
