#!/usr/bin/python3
"""Writes tests/fixtures/gregorian_days.txt: Gregorian dates from the reform
(15 October 1582) to 9999 with their day numbers (1 January 1900 = 0), from
python's proleptic Gregorian ordinals. One date a line: year month day days.

  /usr/bin/python3 platform/numlib/scripts/gen_date_fixture.py > platform/numlib/tests/fixtures/gregorian_days.txt
"""
import datetime
import sys

base = datetime.date(1900, 1, 1).toordinal()
first = datetime.date(1582, 10, 15).toordinal()
last = datetime.date(9999, 12, 31).toordinal()
dates = set(range(first, last + 1, 1999))
dates.update((first, first + 1, last))
for year in (1583, 1600, 1700, 1800, 1900, 2000, 2001, 2004, 2100, 2400, 9996):
    for month, day in ((1, 1), (2, 28), (3, 1), (12, 31)):
        dates.add(datetime.date(year, month, day).toordinal())
    if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0):
        dates.add(datetime.date(year, 2, 29).toordinal())
sys.stdout.write(f"# python {sys.version.split()[0]} datetime ordinals; year month day days\n")
for n in sorted(dates):
    d = datetime.date.fromordinal(n)
    sys.stdout.write(f"{d.year} {d.month} {d.day} {n - base}\n")
