"""The stress of test_threads_in_mixed_modes.py, in a process of its own:

    mixed_modes_stress.py FOLDER SECONDS SEED RESULTS

Threads of one process write one Visual FoxPro table (a tag on id) in Shared, Unsafe and Exclusive connections at
once, committing, rolling back, closing and leaving transactions to the collector, while another program (this
script with --holder) takes the table to itself for moments at random and whenever the keeper thread asks: the
closes that meet it held keep their rollbacks, which the next connect() or close() of any thread tries again beside
the writers. The results (JSON) say what a check found: rows the tag on id does not find as a scan does, UPDATEs
by id that missed their row, errors other than the sharing error, rows that do not hold what their last committed
transaction wrote, rows of transactions not committed that stay."""

import gc
import json
import random
import select
import subprocess
import sys
import threading
import time

import zibex

WORKERS, OWN, KEEPER = 6, 1500, 4000
KEEPER_FIRST = WORKERS * OWN + 1
MODES = ["Shared", "Unsafe", "Unsafe", "Unsafe", "Exclusive"]
SHARING = "being used by another process"


def connect(folder, mode, pooled=False):
    return zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=%s;DisablePooling=%s"
                         % (folder, mode, not pooled))


def hold(folder, seed):
    """The other program: takes the table for 0.1 to 0.5 s at random moments, and for longer than a close waits
    for it (0.7 to 1 s) at each line of its input, answering "held" or "missed"."""
    rnd = random.Random(seed)

    def take(within):
        end = time.time() + within
        while True:
            try:
                c = connect(folder, "Exclusive")
                c.cursor().execute("select count(*) from t").fetchall()
                return c
            except zibex.Error:
                if time.time() > end:
                    return None

    while True:
        asked, _, _ = select.select([sys.stdin], [], [], rnd.uniform(0.2, 0.6))
        if asked and not sys.stdin.readline():
            return
        c = take(2 if asked else 0)
        if asked:
            print("held" if c else "missed", flush=True)
        if c:
            time.sleep(rnd.uniform(0.6, 0.8) if asked else rnd.uniform(0.05, 0.3))
            c.close()


def stress(folder, seconds, seed):
    setup = connect(folder, "Shared")
    setup.cursor().execute("create table t (id integer, name char(20), note memo)")
    setup.cursor().execute("create index id on t (id)")
    setup.cursor().executemany("insert into t values (?, ?, ?)",
                               [(i, "orig", "memo%d" % i) for i in range(1, KEEPER_FIRST + KEEPER)])
    setup.close()
    holder = subprocess.Popen([sys.executable, __file__, "--holder", folder, str(seed)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    zibex.connection_pool.enabled = True
    stop = time.time() + seconds
    committed = {}  # id: the name its last committed transaction gave it
    inserted = set()
    faults = []
    stuck = []  # connections whose close() could not roll back yet: closed again at the end

    def note(what, e):
        if SHARING not in str(e):
            faults.append("%s: %s" % (what, e))

    def worker(k):
        # Transactions of its own rows. The rows of one left to the collector, or to a close that could not roll
        # it back, are not written again: only their rollback gives them back.
        rnd = random.Random(seed * 31 + k)
        free = list(range(k * OWN + 1, (k + 1) * OWN + 1))
        j = 0
        while time.time() < stop:
            try:
                conn = connect(folder, rnd.choice(MODES), rnd.random() < 0.3)
            except zibex.Error as e:
                note("connect", e)
                continue
            # A few transactions on one connection; the last one is open as the connection ends.
            end, rows = "close", []
            for _ in range(rnd.randint(1, 4)):
                if time.time() >= stop:
                    break
                j += 1
                conn.autocommit = False
                cur = conn.cursor()
                name, new = "w%d_%d" % (k, j), 100000 * (k + 1) + j
                rnd.shuffle(free)
                rows, written = free[:rnd.choice([1, 5, 20, 60])], []
                try:
                    for own in rows:
                        cur.execute("update t set name = ? where id = ?", (name, own))
                        if cur.rowcount != 1:
                            faults.append("an update of id %d changed %d rows" % (own, cur.rowcount))
                        written.append(own)
                    cur.execute("insert into t values (?, ?, ?)", (new, name, "memo%d" % new))
                    written.append(new)
                except zibex.Error as e:
                    note("statement", e)
                end = rnd.choice(["commit", "commit", "rollback", "close", "drop"])
                try:
                    if end == "commit":
                        conn.commit()
                        committed.update((i, name) for i in written)
                        inserted.update(i for i in written if i == new)
                        continue
                    if end == "rollback":
                        conn.rollback()
                        continue
                except zibex.Error as e:
                    note(end, e)
                    end = "close"
                break
            try:
                if end == "drop":
                    del conn, cur
                    gc.collect()
                else:
                    conn.close()
                    continue
            except zibex.Error as e:
                note("close", e)
                stuck.append(conn)
            free = [i for i in free if i not in rows]

    def keeper():
        # Transactions that move many rows of its own to other keys, never committed, left to the collector while
        # the holder holds the table: each rollback is kept, and gives the rows their keys back.
        rnd = random.Random(seed)
        free = list(range(KEEPER_FIRST, KEEPER_FIRST + KEEPER))
        j = 0
        while time.time() < stop and free:
            j += 1
            count = rnd.randint(20, 200)
            rows, free = free[:count], free[count:]
            try:
                conn = connect(folder, rnd.choice(["Shared", "Unsafe"]))
                conn.autocommit = False
                cur = conn.cursor()
                cur.executemany("update t set id = ?, name = ? where id = ?",
                                [(i + 1000000, "k%d" % j, i) for i in rows])
                cur.execute("insert into t values (?, ?, ?)", (900000 + j, "kept", "memo"))
            except zibex.Error as e:
                note("keeper", e)
                continue
            holder.stdin.write("hold\n")
            holder.stdin.flush()
            holder.stdout.readline()
            del conn, cur
            gc.collect()

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(WORKERS)]
    threads.append(threading.Thread(target=keeper))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    holder.stdin.close()
    holder.wait()
    tries = zibex._kept_rollbacks()[2]
    for conn in stuck:
        try:
            conn.close()
        except zibex.Error as e:
            faults.append("the last close: %s" % e)
    while zibex._kept_rollbacks()[0]:
        connect(folder, "Shared").close()
    zibex.connection_pool.enabled = False

    conn = connect(folder, "Shared")
    cur = conn.cursor()
    rows = cur.execute("select id, rowid, name from t").fetchall()
    missed = []
    try:
        for id_, rowid, _ in rows:
            found = cur.execute("select rowid from t where id = ?", (id_,)).fetchall()
            if found != [(rowid,)]:
                missed.append([id_, rowid, found])
    except zibex.Error as e:
        faults.append("the search by id: %s" % e)
    conn.close()
    names = {id_: name for id_, _, name in rows}
    wrong = [[i, names.get(i), committed.get(i, "orig")] for i in range(1, KEEPER_FIRST + KEEPER)
             if names.get(i) != committed.get(i, "orig")]
    left = sorted(i for i in names if i >= KEEPER_FIRST + KEEPER and i not in inserted)
    return {"rows": len(rows), "missed": len(missed), "by_key": missed[:20], "faults": faults[:20],
            "wrong": len(wrong), "wrong_rows": wrong[:20], "left": left[:20], "committed": len(committed),
            "kept_tries": tries}


if __name__ == "__main__":
    if sys.argv[1] == "--holder":
        hold(sys.argv[2], int(sys.argv[3]))
    else:
        result = stress(sys.argv[1], float(sys.argv[2]), int(sys.argv[3]))
        with open(sys.argv[4], "w") as f:
            json.dump(result, f)
