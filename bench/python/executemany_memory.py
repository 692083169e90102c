"""Peak memory of executemany over a generator of rows: each row count runs in a process of its own,
which reports its peak resident size (ru_maxrss) before and after the call, and the rows per second.
executemany reads, binds and writes the sets a batch at a time, so the peak is flat in the row count:
the run fails when the peak grows by more than 16 bytes a row between the smallest and the largest
count (reading a whole generator first took about 540).

Usage: .venv/bin/python bench/python/executemany_memory.py [--quick] [rows ...]
  rows      the row counts (1,000,000 and 10,000,000 by default; 10 million rows take a few minutes)
  --quick   20,000 and 200,000 rows (the test command's short run)
"""
import json
import subprocess
import sys
import tempfile

CHILD = r"""
import json, resource, sys, time
import zibex

folder, rows = sys.argv[1], int(sys.argv[2])
c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % folder)
cur = c.cursor()
cur.execute("create table t (ID integer, NAME char(20), AMOUNT numeric(10, 2))")
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
cur.executemany("insert into t values (?, ?, ?)", ((i, "name %d" % i, i * 0.25) for i in range(rows)))
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
count = cur.execute("select count(*) from t").fetchone()[0]
c.close()
print(json.dumps({"rows": rows, "stored": count, "before_kib": before, "peak_kib": peak, "seconds": seconds}))
"""

# Growth of the peak allowed per row, in bytes: the batch, the pending records and the page cache
# of the SQL engine are bounded, whatever the count.
GROWTH_PER_ROW = 16


def measure(rows):
    with tempfile.TemporaryDirectory(prefix="zibex-executemany-") as folder:
        done = subprocess.run([sys.executable, "-c", CHILD, folder, str(rows)], capture_output=True, text=True)
        if done.returncode != 0:
            raise SystemExit("the run of %d rows failed:\n%s%s" % (rows, done.stdout, done.stderr))
        result = json.loads(done.stdout.strip().splitlines()[-1])
    if result["stored"] != rows:
        raise SystemExit("%d rows given, %d stored" % (rows, result["stored"]))
    return result


def main():
    args = sys.argv[1:]
    quick = "--quick" in args
    counts = [int(a.replace("_", "")) for a in args if a != "--quick"]
    if not counts:
        counts = [20000, 200000] if quick else [1000000, 10000000]
    counts.sort()
    results = [measure(n) for n in counts]
    print("%12s %12s %12s %12s" % ("rows", "peak MiB", "growth MiB", "rows/s"))
    for r in results:
        print("%12d %12.1f %12.1f %12.0f" % (r["rows"], r["peak_kib"] / 1024, (r["peak_kib"] - r["before_kib"]) / 1024,
                                            r["rows"] / r["seconds"]))
    if len(results) > 1:
        first, last = results[0], results[-1]
        per_row = (last["peak_kib"] - first["peak_kib"]) * 1024 / (last["rows"] - first["rows"])
        print("peak growth: %.1f bytes a row" % per_row)
        if per_row > GROWTH_PER_ROW:
            raise SystemExit("the peak grows with the row count: %.1f bytes a row (at most %d)" % (per_row, GROWTH_PER_ROW))


if __name__ == "__main__":
    main()
