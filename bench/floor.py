"""The floor table: how far the whole program is above the format's own
arithmetic. For each sample a build with QUELLPACK_TRACE_DECISIONS records
every decision of a one-thread compression, bench/floor.cpp replays only
the arithmetic, and the sample is timed with quellpack on one and on two
threads and with PPMd order 4."""
import os
import subprocess

import measure
import peers

SAMPLE = 3 * 10**6  # bytes taken from the start of the larger inputs
RUNS = 3


def sample(path, workdir, name):
    """The input itself when small, else its first SAMPLE bytes in a file."""
    if os.path.getsize(path) <= SAMPLE:
        return path
    cut = os.path.join(workdir, f"{name}-floor-sample")
    if not os.path.exists(cut) or os.path.getsize(cut) != SAMPLE:
        with open(path, "rb") as f, open(cut, "wb") as out:
            out.write(f.read(SAMPLE))
    return cut


def best_time(helper, step, scratch, key):
    """The best CPU or wall seconds of RUNS runs of a compression step."""
    log_path = os.path.join(scratch, "log")
    times = []
    for _ in range(RUNS):
        u = measure.run(helper, step.argv, step.stdout, log_path)
        if u.status != 0:
            return None
        times.append(getattr(u, key))
    return min(times)


def rows(cases, traced, floor_program, quellpack_binary, helper, workdir):
    """One row per case: decisions a byte and nanoseconds a byte of the
    floor, of quellpack (CPU on one thread, wall on two) and of PPMd."""
    scratch = os.path.join(workdir, "floor")
    os.makedirs(scratch, exist_ok=True)
    trace = os.path.join(scratch, "trace")
    packed = os.path.join(scratch, "packed")
    out = []
    for name, path in cases:
        src = sample(path, workdir, name)
        size = os.path.getsize(src)
        env = dict(os.environ, QUELLPACK_TRACE=trace)
        subprocess.run([traced, "-T1", "c", src, packed], env=env, check=True, stdout=subprocess.DEVNULL)
        got = subprocess.run([floor_program, trace, str(RUNS)], capture_output=True, text=True, check=True).stdout
        figures = dict(zip(got.split()[0::2], got.split()[1::2]))
        os.remove(trace)
        one = peers.quellpack(quellpack_binary, options=("-T1",)).compress(src, packed)
        two = peers.quellpack(quellpack_binary).compress(src, packed)
        ppmd = next(p for p in peers.PEERS if p.name == peers.PPMD).compress(src, packed + ".7z")
        ns = lambda s: 1e9 * s / size if s else None  # noqa: E731
        out.append({
            "input": name if src == path else f"{name} (first {SAMPLE // 10**6} MB)",
            "decisions": int(figures["decisions"]) / size,
            "floor": float(figures["ns_per_byte"]),
            "one_cpu": ns(best_time(helper, one, scratch, "cpu")),
            "two_wall": ns(best_time(helper, two, scratch, "wall")),
            "ppmd_cpu": ns(best_time(helper, ppmd, scratch, "cpu")),
        })
        if os.path.exists(packed + ".7z"):
            os.remove(packed + ".7z")
    return out
