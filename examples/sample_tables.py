"""Connects to each folder of the sample DBF tables and prints the rows of a few queries.

Usage: python3 examples/sample_tables.py [folder of the sample folders]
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


def main(root):
    for folder, (params, queries) in QUERIES.items():
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        connection = zibex.connect("Database=%s%s" % (path, params))
        cursor = connection.cursor()
        for sql in queries:
            print("%s: %s" % (folder, sql))
            for row in cursor.execute(sql).fetchall():
                print("   ", row)
        connection.close()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "shared",
                                                             "testdata", "xbase"))
