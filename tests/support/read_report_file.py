#!/usr/bin/env python3
"""Reads a saved order report back the way a user's tools would and prints
it as JSON: a list of rows, each a list of [kind, value] cells, kind "s" for
text, "n" for a number, "" for an empty cell.

  read_report_file.py FILE.xlsx   -- with openpyxl (the first sheet)
  read_report_file.py FILE.csv    -- with the csv module; a cell is a number
                                     when it was written without quotes
"""
import csv
import json
import sys


def read_xlsx(path):
    import openpyxl

    sheet = openpyxl.load_workbook(path).worksheets[0]
    rows = []
    for row in sheet.iter_rows():
        cells = []
        for cell in row:
            if cell.value is None:
                cells.append(["", ""])
            elif cell.data_type == "n":
                cells.append(["n", repr(float(cell.value))])
            else:
                cells.append(["s", str(cell.value)])
        while cells and cells[-1][0] == "":
            cells.pop()
        rows.append(cells)
    return rows


def read_csv(path):
    rows = []
    with open(path, encoding="utf-8-sig", newline="") as f:
        # QUOTE_NONNUMERIC turns every unquoted field into a float, so the
        # kind of each cell shows how it was written.
        for row in csv.reader(f, quoting=csv.QUOTE_NONNUMERIC):
            rows.append([["n", repr(v)] if isinstance(v, float) else ["s", v] for v in row])
    return rows


path = sys.argv[1]
rows = read_xlsx(path) if path.lower().endswith(".xlsx") else read_csv(path)
json.dump(rows, sys.stdout, ensure_ascii=False)
