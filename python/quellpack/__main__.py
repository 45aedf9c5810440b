"""python -m quellpack: compress or restore files, gzip-style (FILE to
FILE.qp and back), or standard input to standard output."""
import argparse
import shutil
import sys

import quellpack


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m quellpack", description=__doc__)
    parser.add_argument("-d", "--decompress", action="store_true", help="restore")
    parser.add_argument("-c", "--stdout", action="store_true", help="write standard output")
    parser.add_argument("--no-check", action="store_true", help="leave out the integrity trailer")
    parser.add_argument("files", nargs="*", help="files (none, or -: standard input)")
    args = parser.parse_args(argv)
    status = 0
    for name in args.files or ["-"]:
        try:
            if name == "-":
                source, target = sys.stdin.buffer, sys.stdout.buffer
            else:
                source = open(name, "rb")
                if args.stdout:
                    target = sys.stdout.buffer
                elif args.decompress:
                    if not name.endswith(".qp"):
                        raise ValueError("does not end in .qp")
                    target = open(name[:-3], "xb")
                else:
                    target = open(name + ".qp", "xb")
            if args.decompress:
                with quellpack.open(source, "rb") as restored:
                    shutil.copyfileobj(restored, target)
            else:
                with quellpack.open(target, "wb", check=not args.no_check) as packed:
                    shutil.copyfileobj(source, packed)
            target.flush()
        except (OSError, ValueError) as e:
            print(f"python -m quellpack: {name}: {e}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
