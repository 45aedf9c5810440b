"""Keeps the figures of README.md true: the blocks between
<!-- from BENCHMARKS.md: NAME --> and <!-- end --> are made from the tables
of docs/BENCHMARKS.md, never written by hand.

  python3 bench/readme.py           rewrite README.md's blocks
  python3 bench/readme.py --check   exit 1 when they differ from BENCHMARKS.md"""
import os
import re
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MEMORY_INPUTS = [("text-10M", "text (Python sources)"), ("binary-10M", "program binaries (shared libraries)"),
                 ("mix-10M", "text and binaries in turns"), ("random-10M", "random bytes"),
                 ("debruijn-10M", "worst case constructed: a de Bruijn sequence of order 3 over all 256 bytes")]


def main_rows(benchmarks):
    """The rows of BENCHMARKS.md's main table, as lists of cells, with its header."""
    lines = [l for l in benchmarks.splitlines() if l.startswith("| ")]
    header = next(l for l in lines if l.startswith("| input | MB | program |"))
    start = lines.index(header)
    rows = []
    for line in lines[start + 1:]:
        cells = [c.strip() for c in line.strip("|").split("|")]
        if len(cells) != len(header.strip("|").split("|")):
            break
        if not cells[0].startswith("---"):
            rows.append(cells)
    return header, rows


def speed_block(header, rows):
    corpus = [r for r in rows if r[0] == "corpus" and not r[2].endswith("-before")]
    ours = next(r for r in corpus if r[2] == "quellpack")
    table = "\n".join([header, "|" + "---|" * len(ours)] + ["| " + " | ".join(r) + " |" for r in corpus])
    return (f"{table}\n\nquellpack runs at {ours[9]} (compress, CPU time), {ours[10]} (compress, wall time: two "
            f"threads) and {ours[11]} (decompress) the speed of PPMd order 4 on this corpus, with {ours[12]} its peak "
            f"memory.")


def memory_block(rows):
    lines = ["| input | size | peak bytes of memory per input byte |", "|---|---:|---:|"]
    for name, label in MEMORY_INPUTS:
        row = next((r for r in rows if r[0] == name and r[2] == "quellpack"), None)
        if row:
            lines.append(f"| {label} (`{name}`) | {row[1]} MB | {row[8]} |")
    return "\n".join(lines)


def rewrite(readme, benchmarks):
    header, rows = main_rows(benchmarks)
    blocks = {"speed": speed_block(header, rows), "memory": memory_block(rows)}

    def fill(match):
        return f"{match.group(1)}\n{blocks[match.group(2)]}\n<!-- end -->"

    return re.sub(r"(<!-- from BENCHMARKS.md: (\w+) -->)\n(?:(?!<!--).)*?<!-- end -->", fill, readme, flags=re.S)


def main():
    with open(os.path.join(REPO, "docs", "BENCHMARKS.md")) as f:
        benchmarks = f.read()
    path = os.path.join(REPO, "README.md")
    with open(path) as f:
        readme = f.read()
    fresh = rewrite(readme, benchmarks)
    if "--check" in sys.argv[1:]:
        if fresh != readme:
            print("README.md's figures differ from docs/BENCHMARKS.md: run python3 bench/readme.py")
            return 1
        print("README.md's figures are those of docs/BENCHMARKS.md")
        return 0
    with open(path, "w") as f:
        f.write(fresh)
    return 0


if __name__ == "__main__":
    sys.exit(main())
