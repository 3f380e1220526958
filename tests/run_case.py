"""Runs vek on one program and checks the expectations written in the program's leading comment.

Expectation lines, inside a /* ... */ comment at the top of the program:
  expect exit N            vek's exit code
  expect log TEXT          TEXT occurs in the log (standard error)
  expect log-line REGEX    some log line matches REGEX
  expect no-log TEXT       TEXT does not occur in the log
  expect log-count N TEXT  TEXT occurs exactly N times in the log
  expect listing TEXT      TEXT occurs in the listing (standard output)
  expect file PATH         PATH exists after the run
  expect no-file PATH      PATH does not exist after the run
  expect file-line PATH REGEX   some line of the file PATH matches REGEX
  expect file-lines PATH N      the file PATH has N lines
  expect same-file PATH PATH    both files exist and are equal byte for byte
A program that holds ${VEK_CASE_DIR} is run with it replaced by a fresh folder of its own (removed
afterwards); so are the paths of the expectations.
  args ARG...              extra arguments for vek
  stdin                    the program is given on standard input
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile


def main():
    vek, case = sys.argv[1], sys.argv[2]
    text = open(case, encoding="utf-8").read()
    head = text.split("*/", 1)[0]
    expects, args, use_stdin = [], [], False
    for raw in head.splitlines():
        line = raw.strip().lstrip("/*").strip()
        if line.startswith("expect "):
            kind, _, rest = line[len("expect "):].partition(" ")
            expects.append((kind, rest))
        elif line.startswith("args "):
            args += shlex.split(line[len("args "):])
        elif line == "stdin":
            use_stdin = True
    work = tempfile.mkdtemp(prefix="vek_e2e_")
    try:
        env = dict(os.environ)
        env["VEK_CASE_DIR"] = work
        if "${VEK_CASE_DIR}" in text:
            text = text.replace("${VEK_CASE_DIR}", work)
            expects = [(k, r.replace("${VEK_CASE_DIR}", work)) for k, r in expects]
            case = os.path.join(work, "case.vek")
            with open(case, "w", encoding="utf-8") as f:
                f.write(text)
        cmd = [vek] + args + ([] if use_stdin else [case])
        p = subprocess.run(cmd, input=text if use_stdin else None, capture_output=True, text=True,
                           env=env, timeout=100)
        failures = []
        for kind, rest in expects:
            if kind == "exit" and p.returncode != int(rest):
                failures.append(f"exit code {p.returncode}, expected {rest}")
            elif kind == "log" and rest not in p.stderr:
                failures.append(f"log lacks: {rest}")
            elif kind == "log-line" and not any(re.search(rest, l) for l in p.stderr.splitlines()):
                failures.append(f"no log line matches: {rest}")
            elif kind == "log-count" and p.stderr.count(rest.partition(" ")[2]) != int(rest.partition(" ")[0]):
                failures.append(f"log has {p.stderr.count(rest.partition(' ')[2])} of: {rest.partition(' ')[2]}")
            elif kind == "no-log" and rest in p.stderr:
                failures.append(f"log has: {rest}")
            elif kind == "listing" and rest not in p.stdout:
                failures.append(f"listing lacks: {rest}")
            elif kind == "file" and not os.path.exists(rest):
                failures.append(f"missing file: {rest}")
            elif kind == "no-file" and os.path.exists(rest):
                failures.append(f"unexpected file: {rest}")
            elif kind == "file-line":
                path, _, pattern = rest.partition(" ")
                lines = open(path, encoding="utf-8").read().splitlines() if os.path.exists(path) else []
                if not any(re.search(pattern, l) for l in lines):
                    failures.append(f"no line of {path} matches: {pattern}")
            elif kind == "file-lines":
                path, _, n = rest.partition(" ")
                count = len(open(path, encoding="utf-8").read().splitlines()) if os.path.exists(path) else -1
                if count != int(n):
                    failures.append(f"{path} has {count} lines, expected {n}")
            elif kind == "same-file":
                a, _, b = rest.partition(" ")
                if not (os.path.exists(a) and os.path.exists(b)):
                    failures.append(f"missing file for comparison: {rest}")
                elif open(a, "rb").read() != open(b, "rb").read():
                    failures.append(f"files differ: {rest}")
        if failures:
            print("FAILED", case)
            for f in failures:
                print("  " + f)
            print("--- log ---\n" + p.stderr + "--- listing ---\n" + p.stdout)
            return 1
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
