import resource
import sys

import zibex


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def test_binary_cycles_keep_reference_counts_and_memory():
    data = b"x" * 100
    text = "abc"
    before = (sys.getrefcount(data), sys.getrefcount(text))
    for _ in range(20000):  # warm-up: allocator pools settle
        zibex.binary(data) == text
    start = rss_kib()
    for _ in range(200000):
        b = zibex.binary(data)
        assert b == data
        assert b != text
        b.value = text
        bytes(b)
    del b
    assert (sys.getrefcount(data), sys.getrefcount(text)) == before
    assert rss_kib() - start < 4096


def test_type_object_membership_keeps_reference_counts_and_memory():
    code, name, other = 501, "Char", 1.5
    before = [sys.getrefcount(x) for x in (code, name, other, zibex.STRING)]
    start = rss_kib()
    for _ in range(100000):
        code in zibex.STRING
        name in zibex.STRING
        try:
            other in zibex.STRING
        except zibex.NotSupportedError:
            pass
    assert [sys.getrefcount(x) for x in (code, name, other, zibex.STRING)] == before
    assert rss_kib() - start < 4096
