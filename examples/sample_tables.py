"""Connects to each folder of the sample DBF tables and prints the rows of a few queries.

Usage: .venv/bin/python examples/sample_tables.py [folder of the sample folders]

The folder defaults to the project's tests/data/xbase. A missing folder ends the program with
exit status 2 and a message naming it.
"""
import os
import sys

import zibex

# folder: (connection parameters, queries)
QUERIES = {
    "cdx_fpt": ("", [
        "select SKU, QTY, PRICE from inventory where SKU = 'SKU-0074B'",       # answered by a CDX tag
        "select ACTIVE, count(*), sum(PRICE) from inventory group by ACTIVE",   # an aggregate
        "select SKU, DTOC(ADDED) from inventory where ADDED < '1999-02-01'",    # a dBase function
    ]),
    "dbase3_dbt": ("", ["select * from journal limit 3"]),
    "cdx_smt": ("", ["select * from letters limit 3"]),
    "vfp_cdx": ("", [
        "select ID, SENSOR, VALUE, TAKEN from measures where ID between 2 and 4",
        "select a.SENSOR, b.SENSOR from measures a join measures b on a.ID = b.ID + 1 limit 3",  # a join
    ]),
    "cp866": (";CodePage=CyrillicDOS", ["select * from towns limit 5"]),
}


DEFAULT_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "xbase")


def main(root):
    missing = [path for path in [root] + [os.path.join(root, folder) for folder in QUERIES]
               if not os.path.isdir(path)]
    if missing:
        print("sample_tables.py: no such folder: %s" % os.path.abspath(missing[0]), file=sys.stderr)
        sys.exit(2)
    for folder, (params, queries) in QUERIES.items():
        path = os.path.join(root, folder)
        connection = zibex.connect("Database=%s%s" % (path, params))
        cursor = connection.cursor()
        for sql in queries:
            print("%s: %s" % (folder, sql))
            for row in cursor.execute(sql).fetchall():
                print("   ", row)
        connection.close()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else DEFAULT_ROOT)
