"""Tags built in bulk (CREATE INDEX on a filled table, REINDEX after deletes) read by `index_dump`
(Debian's libdbd-xbase-perl): each lists the records the engine walks, in the same order."""
import pytest

from test_cdx_interop import index_dump_records
from test_mdx_interop import INDEX_DUMP, index_dump, walk

ROWS = 3000
FILL = ("INSERT INTO t (id, name) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %d) "
        "SELECT (x * 7919) %% 1000 - 200, CASE WHEN x %% 17 = 3 THEN NULL ELSE 'n' || ((x * 104729) %% 500) END "
        "FROM c" % ROWS)


def index_file(folder, extension):
    return next(p for p in folder.iterdir() if p.suffix.lower() == extension)


@pytest.mark.skipif(INDEX_DUMP is None, reason="index_dump (libdbd-xbase-perl) is not installed")
@pytest.mark.parametrize("dialect,fmt,extension", [("dBaseIV", "dfdBaseIV", ".mdx"), ("FoxPro2", "dfFoxPro2", ".cdx"),
                                                   ("VisualFoxPro", "dfVisualFoxPro", ".cdx")])
def test_bulk_built_tags_as_index_dump_lists_them(engine, tmp_path, dialect, fmt, extension):
    engine.sql(tmp_path, "DBFFormat=%s" % dialect, "CREATE TABLE t (id NUMERIC(8), name CHAR(10))", FILL,
               "CREATE INDEX id ON t (id)", "CREATE INDEX name ON t (name)")
    path = index_file(tmp_path, ".dbf")
    index = index_file(tmp_path, extension)
    for step in ("created", "reindexed"):
        if step == "reindexed":
            engine.sql(tmp_path, "DBFFormat=%s" % dialect, "DELETE FROM t WHERE id % 13 = 0 OR rowid % 11 = 0",
                       "REINDEX t")
        if extension == ".mdx":
            for tag, length in (("ID", 12), ("NAME", 10)):
                dumped = [record for _, record in index_dump(index, tag, length)]
                assert dumped == walk(engine, path, fmt, tag), (step, tag)
                assert len(dumped) > ROWS // 2
        else:
            # Text tags only: binary keys may hold the line ends the other reader prints between entries.
            tags = engine.tags(path, fmt)
            assert index_dump_records(index, "NAME") == tags["NAME"]["records"], step
            assert len(tags["ID"]["records"]) == len(tags["NAME"]["records"]) > ROWS // 2
