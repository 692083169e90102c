import datetime
import os
import random
import subprocess
import sys

import pytest
import zibex


@pytest.mark.parametrize("expression,expected", [
    ("Time(10, 20, 30.5)", datetime.time(10, 20, 30, 500000)),
    ("Time(10, 20, 30)", datetime.time(10, 20, 30)),
    ("Timestamp(2020, 1, 2)", datetime.datetime(2020, 1, 2)),
    ("Timestamp(2020, 1, 2, 3, 4, 5.25)", datetime.datetime(2020, 1, 2, 3, 4, 5, 250000)),
    ("Date(2020, 2, 29)", datetime.date(2020, 2, 29)),
    ("Time(1, 2, 3, datetime.timezone.utc).tzinfo", datetime.timezone.utc),
    # A fraction that rounds to a whole second is carried, as datetime.timedelta carries it.
    ("Time(10, 20, 59.9999996)", datetime.time(10, 21)),
    ("Time(10, 59, 59.9999996)", datetime.time(11, 0)),
    ("Time(10, 20, 30.9999994)", datetime.time(10, 20, 30, 999999)),
    ("Timestamp(2020, 12, 31, 23, 59, 59.9999996)", datetime.datetime(2021, 1, 1)),
    ("Timestamp(2020, 2, 28, 23, 59, 59.9999996)", datetime.datetime(2020, 2, 29)),
])
def test_constructors(expression, expected):
    value = eval(expression, dict(vars(zibex), datetime=datetime))
    assert value == expected and type(value) is type(expected)


@pytest.mark.parametrize("call,error,message", [
    (lambda: zibex.Date(2020, 13, 1), ValueError, None),
    (lambda: zibex.Date("x", 1, 1), TypeError, None),
    (lambda: zibex.Time(24, 0, 0), ValueError, None),
    (lambda: zibex.Time(23, 59, 59.9999996), ValueError, "hour must be in 0..23"),
    (lambda: zibex.Time(10, 60, 59.9999996), ValueError, "minute must be in 0..59"),
    (lambda: zibex.Timestamp(9999, 12, 31, 23, 59, 59.9999996), OverflowError, None),
    (lambda: zibex.Time(1, 2, 3, "zone"), TypeError, None),
    (lambda: zibex.DateFromTicks("x"), TypeError, None),
    (lambda: zibex.TimestampFromTicks(1e20), zibex.ProgrammingError,
     r"^the ticks value 1e\+20 is no moment of the years 1 to 9999$"),
    (lambda: zibex.TimeFromTicks(float("nan")), zibex.ProgrammingError, r"^the ticks value nan is no moment"),
])
def test_constructor_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def run_in_zone(zone, code):
    env = dict(os.environ, TZ=zone)
    result = subprocess.run([sys.executable, "-c", "import zibex, datetime\n" + code], env=env,
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def utc(*parts):
    return datetime.datetime(*parts, tzinfo=datetime.timezone.utc).timestamp()


@pytest.mark.parametrize("zone,expression,expected", [
    ("UTC", "TimestampFromTicks(0)", "1970-01-01 00:00:00"),
    ("UTC", "TimestampFromTicks(1.5).microsecond", "500000"),
    ("UTC", "DateFromTicks(-0.5)", "1969-12-31"),
    ("UTC", "TimeFromTicks(-0.5)", "23:59:59.500000"),
    ("Europe/Berlin", "TimestampFromTicks(%r)" % utc(2024, 7, 1, 12), "2024-07-01 14:00:00"),
    ("Europe/Berlin", "TimestampFromTicks(%r)" % utc(2024, 1, 15, 12), "2024-01-15 13:00:00"),
    ("Europe/Berlin", "TimeFromTicks(%r)" % utc(2024, 3, 31, 1, 30), "03:30:00"),
    ("Australia/Sydney", "TimestampFromTicks(%r)" % utc(2024, 1, 15, 0), "2024-01-15 11:00:00"),
    ("Australia/Sydney", "TimestampFromTicks(%r)" % utc(2024, 7, 15, 0), "2024-07-15 10:00:00"),
    ("America/New_York", "DateFromTicks(%r)" % utc(2024, 3, 10, 4, 30), "2024-03-09"),
    ("America/New_York", "DateFromTicks(%r)" % utc(2024, 3, 10, 5, 30), "2024-03-10"),
])
def test_from_ticks_in_zones(zone, expression, expected):
    assert run_in_zone(zone, "print(zibex.%s)" % expression) == expected


DIFFERENTIAL = """
import random, sys
rng = random.Random(%d)
low = datetime.datetime(1900, 1, 1, tzinfo=datetime.timezone.utc).timestamp()
high = datetime.datetime(2100, 1, 1, tzinfo=datetime.timezone.utc).timestamp()
bad = []
for i in range(10000):
    t = rng.uniform(low, high) if i %% 2 else float(rng.randint(int(low), int(high)))
    if (zibex.TimestampFromTicks(t) != datetime.datetime.fromtimestamp(t)
            or zibex.DateFromTicks(t) != datetime.date.fromtimestamp(t)
            or zibex.TimeFromTicks(t) != datetime.datetime.fromtimestamp(t).time()):
        bad.append(t)
print(len(bad), bad[:5])
"""


@pytest.mark.parametrize("zone", ["Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Kolkata"])
def test_from_ticks_agrees_with_datetime(zone):
    assert run_in_zone(zone, DIFFERENTIAL % random.randrange(1 << 30)) == "0 []"
