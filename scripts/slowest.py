"""Prints where a stage of the test command spent its time: the ten slowest of what it ran.

usage: slowest.py gtest <folder>    the slowest test cases of the GoogleTest XML reports in <folder>
       slowest.py ninja <tree>      the slowest steps of the tree's last build (its .ninja_log)
"""
import pathlib
import sys
import xml.etree.ElementTree as ET

COUNT = 10


def gtest(folder):
    rows = []
    for report in pathlib.Path(folder).glob("*.xml"):
        for case in ET.parse(report).getroot().iter("testcase"):
            rows.append((float(case.get("time", "0")), f"{case.get('classname')}.{case.get('name')}", report.stem))
    return rows


def ninja(tree):
    # One line per step: start and end in milliseconds, the output's modification time and path; a
    # step built again appears again, and its newest line counts.
    lines = pathlib.Path(tree, ".ninja_log").read_text().splitlines()[1:]
    steps = {}
    for line in lines:
        start, end, _, output, *_ = line.split("\t")
        steps[output] = (int(start), int(end))
    return [((end - start) / 1000, output, "") for output, (start, end) in steps.items()]


def main():
    kind, where = sys.argv[1], sys.argv[2]
    rows = {"gtest": gtest, "ninja": ninja}[kind](where)
    rows.sort(reverse=True)
    print(f"the {COUNT} slowest {'test cases' if kind == 'gtest' else 'build steps'} ({len(rows)} in all):")
    for seconds, name, where in rows[:COUNT]:
        print(f"  {seconds:8.1f} s  {name}" + (f"  ({where})" if where else ""))


if __name__ == "__main__":
    main()
