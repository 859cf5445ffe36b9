#!/usr/bin/env python3
"""Plant one fault at a time in the sources and see whether the tests catch it.

    python3 tools/scripts/mutate.py MUTANTS [--build build] [--only ID,...] [--timeout 300]
                                    [--jobs 4] [--display :N] [--results out.tsv] [--baseline] [--check]

MUTANTS is a list of planted faults, one a line ('#' starts a comment), fields split by " | ":

    id | path:line | kind | ctest regex | text found | text put in its place

  - path is relative to the repository root; line is where the text is found. When the code
    has moved, the nearest single occurrence within 40 lines is taken (and said); none is a
    "stale" mutant, which counts for nothing.
  - kind names the fault: flip (an operator or a truth value turned round), delete (a statement
    removed), return (an early return), const (a constant off by one), text (anything else).
    For flip the replacement may be left empty: == !=, < <=, > >=, && ||, true false turn
    into each other.
  - the ctest regex may be @NAME, for a line "@NAME = regex" further up the list.
  - the first occurrence of the text on that line is replaced; give more of the line where
    the text occurs twice. Write a literal " | " inside a field as " \\| ".

For each mutant the file is changed, the build folder rebuilt incrementally (ninja; configure
it with ccache and -g1 first), then `ctest -R <regex> --timeout <timeout>` runs the tests that
cover the file. The result is "killed" (a test failed or timed out), "survived" (all passed),
"no-build" (the fault does not compile; it counts for nothing) or "stale". The file is put back
after every mutant, also on Ctrl-C or SIGTERM (a copy is kept in build/mutate-backup, and a
later run puts back what an interrupted one left). At the end the script rebuilds the
unchanged tree and checks that `git diff` shows nothing it changed.

--check only says where each text is found, without building anything.
--display :N starts an Xvfb on display N for the tests that need one (VELLORIA_TEST_DISPLAY),
unless one is given in the environment already. --baseline first runs each distinct test
selection on the unchanged tree: a selection that fails without any fault would make every
mutant look killed. Results are appended to --results (tab-separated) and summed up at the end
with the kill rate, killed / (killed + survived).
"""

import argparse
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FLIPS = {"==": "!=", "!=": "==", "<=": "<", "<": "<=", ">=": ">", ">": ">=", "&&": "||", "||": "&&",
         "true": "false", "false": "true"}
SEARCH_LINES = 40


class Interrupted(Exception):
    pass


def on_signal(signum, _frame):
    raise Interrupted(f"signal {signum}")


def parse(path):
    mutants = []
    selections = {}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            named = re.match(r"@(\w+)\s*=\s*(.+)$", line)
            if named:
                selections[named.group(1)] = named.group(2).strip()
                continue
            fields = [x.replace(" \\| ", " | ") for x in re.split(r"(?<!\\) \| ", line)]
            if len(fields) == 5 and line.rstrip().endswith("|"):
                fields[4] = fields[4].rstrip().rstrip("|")
                fields.append("")
            if len(fields) != 6:
                sys.exit(f"{path}:{number}: want 6 fields split by ' | ', found {len(fields)}")
            ident, where, kind, tests, find, replace = (x.strip() if i < 4 else x for i, x in enumerate(fields))
            find, replace = find.strip(), replace.strip()
            if tests.startswith("@"):
                if tests[1:] not in selections:
                    sys.exit(f"{path}:{number}: no selection {tests} defined above")
                tests = selections[tests[1:]]
            file, _, at = where.rpartition(":")
            if not file or not at.isdigit():
                sys.exit(f"{path}:{number}: want path:line, found {where!r}")
            if kind == "flip" and not replace:
                if find not in FLIPS:
                    sys.exit(f"{path}:{number}: no automatic flip for {find!r}")
                replace = FLIPS[find]
            mutants.append({"id": ident, "file": file, "line": int(at), "kind": kind, "tests": tests,
                            "find": find, "replace": replace})
    ids = [m["id"] for m in mutants]
    if len(ids) != len(set(ids)):
        sys.exit(f"{path}: ids must be unique")
    return mutants


def locate(lines, mutant):
    """The 0-based line holding the text, nearest to the one given; None when stale."""
    want = mutant["line"] - 1
    for distance in range(SEARCH_LINES + 1):
        found = [i for i in {want - distance, want + distance} if 0 <= i < len(lines) and mutant["find"] in lines[i]]
        if len(found) == 1:
            return found[0]
        if len(found) > 1:
            return None
    return None


def run(cmd, log, timeout=None, env=None):
    with open(log, "a", encoding="utf-8") as out:
        out.write(f"$ {' '.join(cmd)}\n")
        out.flush()
        # A session of its own, so that a time-out or an interruption ends the tests it started too.
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, env=env, cwd=ROOT,
                                start_new_session=True)
        try:
            return proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            out.write("(timed out)\n")
            return 124
        except BaseException:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            raise


def failed_tests(log):
    names = []
    with open(log, encoding="utf-8", errors="replace") as f:
        take = False
        for line in f:
            if "The following tests FAILED" in line:
                take = True
            elif take:
                m = re.match(r"\s*\d+ - (\S+) \((\w+)", line)
                if m:
                    names.append(f"{m.group(1)}({m.group(2)})" if m.group(2) != "Failed" else m.group(1))
                elif line.strip():
                    take = False
    return names


def restore(backup_dir, originals):
    for rel, data in list(originals.items()):
        with open(os.path.join(ROOT, rel), "wb") as f:
            f.write(data)
        copy = os.path.join(backup_dir, rel)
        if os.path.exists(copy):
            os.remove(copy)
        del originals[rel]


def put_back_leftovers(backup_dir):
    for base, _dirs, files in os.walk(backup_dir):
        for name in files:
            copy = os.path.join(base, name)
            rel = os.path.relpath(copy, backup_dir)
            print(f"putting back {rel} from an interrupted run")
            shutil.copyfile(copy, os.path.join(ROOT, rel))
            os.remove(copy)


def start_xvfb(display):
    number = display.lstrip(":")
    proc = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(50):
        if os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return proc
        time.sleep(0.1)
    proc.kill()
    sys.exit(f"Xvfb {display} did not start")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mutants")
    ap.add_argument("--build", default="build")
    ap.add_argument("--only", help="comma-separated ids")
    ap.add_argument("--timeout", type=int, default=300, help="seconds per test (ctest --timeout)")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--display")
    ap.add_argument("--results", default="mutate-results.tsv")
    ap.add_argument("--baseline", action="store_true")
    ap.add_argument("--check", action="store_true", help="only show where each text is found")
    args = ap.parse_args()

    build = os.path.join(ROOT, args.build)
    backup_dir = os.path.join(build, "mutate-backup")
    logs = os.path.join(build, "mutate-logs")
    mutants = parse(args.mutants)
    if args.only:
        wanted = set(args.only.split(","))
        mutants = [m for m in mutants if m["id"] in wanted]
    touched = sorted({m["file"] for m in mutants})
    if args.check:
        for m in mutants:
            with open(os.path.join(ROOT, m["file"]), encoding="utf-8") as f:
                lines = f.read().split("\n")
            at = locate(lines, m)
            state = "STALE" if at is None else f"line {at + 1}" + ("" if at + 1 == m["line"] else " (moved)")
            print(f"{m['id']:>4} {m['file']}:{m['line']} {state}")
        return
    # One run per build folder: a second one would put back the first one's planted file.
    os.makedirs(logs, exist_ok=True)
    lock = open(os.path.join(build, "mutate.lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        sys.exit(f"another mutation run uses {build}")
    put_back_leftovers(backup_dir)
    dirty_before = {f for f in touched if subprocess.run(["git", "diff", "--quiet", "--", f], cwd=ROOT).returncode}

    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", CCACHE_BASEDIR=os.environ.get("CCACHE_BASEDIR", "/work"),
               CCACHE_NOHASHDIR="1")
    xvfb = None
    if args.display and not env.get("VELLORIA_TEST_DISPLAY"):
        xvfb = start_xvfb(args.display)
        env["VELLORIA_TEST_DISPLAY"] = args.display

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, on_signal)

    ninja = ["ninja", "-C", build, f"-j{args.jobs}"]
    ctest = lambda regex: ["ctest", "--test-dir", build, "-R", regex, f"-j{args.jobs}", "--timeout",
                           str(args.timeout), "--output-on-failure"]
    # A whole selection that hangs is cut off too: every test's limit, plus room.
    selection_limit = args.timeout * 3 + 120
    originals = {}
    results = []
    new_file = not os.path.exists(args.results)
    out = open(args.results, "a", encoding="utf-8")
    if new_file:
        out.write("id\tfile:line\tkind\tfound\treplaced\tresult\tfailed tests\tseconds\n")
    try:
        if run(ninja, os.path.join(logs, "build-clean.log"), env=env) != 0:
            sys.exit(f"the unchanged tree does not build: {logs}/build-clean.log")
        if args.baseline:
            for regex in sorted({m["tests"] for m in mutants}):
                log = os.path.join(logs, "baseline-" + re.sub(r"\W+", "_", regex)[:60] + ".log")
                open(log, "w").close()
                if run(ctest(regex), log, timeout=selection_limit, env=env) != 0:
                    sys.exit(f"tests {regex!r} fail without any fault: {log}")
                print(f"baseline {regex}: passes", flush=True)
        for m in mutants:
            started = time.monotonic()
            path = os.path.join(ROOT, m["file"])
            with open(path, "rb") as f:
                data = f.read()
            lines = data.decode("utf-8").split("\n")
            at = locate(lines, m)
            where = f"{m['file']}:{m['line']}"
            if at is None:
                result, failed = "stale", []
            else:
                if at + 1 != m["line"]:
                    print(f"{m['id']}: the text is now on line {at + 1}")
                    where = f"{m['file']}:{at + 1}"
                copy = os.path.join(backup_dir, m["file"])
                os.makedirs(os.path.dirname(copy), exist_ok=True)
                with open(copy, "wb") as f:
                    f.write(data)
                originals[m["file"]] = data
                lines[at] = lines[at].replace(m["find"], m["replace"], 1)
                with open(path, "wb") as f:
                    f.write("\n".join(lines).encode("utf-8"))
                log = os.path.join(logs, m["id"] + ".log")
                open(log, "w").close()
                if run(ninja, log, env=env) != 0:
                    result, failed = "no-build", []
                else:
                    rc = run(ctest(m["tests"]), log, timeout=selection_limit, env=env)
                    failed = failed_tests(log)
                    result = "killed" if rc != 0 else "survived"
                    with open(log, encoding="utf-8", errors="replace") as f:
                        if "No tests were found" in f.read():
                            sys.exit(f"{m['id']}: no test matches {m['tests']!r}")
                    if rc == 124:
                        failed.append("(selection timed out)")
                restore(backup_dir, originals)
            seconds = int(time.monotonic() - started)
            row = [m["id"], where, m["kind"], m["find"], m["replace"], result, " ".join(failed), str(seconds)]
            out.write("\t".join(row) + "\n")
            out.flush()
            results.append(row)
            print(f"{m['id']:>4} {result:<9} {where}  {m['find']!r} -> {m['replace']!r}  {' '.join(failed)}"
                  f"  ({seconds} s)", flush=True)
    except Interrupted as e:
        print(f"interrupted ({e}); putting the sources back", file=sys.stderr)
    finally:
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        restore(backup_dir, originals)
        out.close()
        run(ninja, os.path.join(logs, "build-restored.log"), env=env)
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
    changed = [f for f in touched if f not in dirty_before and
               subprocess.run(["git", "diff", "--quiet", "--", f], cwd=ROOT).returncode]
    if changed:
        sys.exit(f"NOT PUT BACK: {' '.join(changed)}")
    counts = {k: sum(1 for r in results if r[5] == k) for k in ("killed", "survived", "no-build", "stale")}
    judged = counts["killed"] + counts["survived"]
    rate = f"{100.0 * counts['killed'] / judged:.0f} %" if judged else "-"
    print(f"killed {counts['killed']}, survived {counts['survived']}, no-build {counts['no-build']}, "
          f"stale {counts['stale']}; kill rate {rate}")
    for r in results:
        if r[5] == "survived":
            print(f"survived: {r[0]} {r[1]} {r[3]!r} -> {r[4]!r}")


if __name__ == "__main__":
    main()
