"""Reads a "#:GATKReport.v1.1" report and checks its layout: the declared table count,
and for every table its header line (column and row counts, one format per column),
name line, column line and that many rows of that many fields, then an empty line.
load(path) -> {table name: [row dicts]}; raises ValueError naming what is wrong."""


def load(path):
    lines = open(path).read().split("\n")
    if not lines[0].startswith("#:GATKReport.v1.1:"):
        raise ValueError("%s: no report header line" % path)
    count = int(lines[0].split(":")[2])
    tables, i = {}, 1
    for t in range(count):
        head = lines[i].split(":")
        if head[:2] != ["#", "GATKTable"] or not lines[i].endswith(":;"):
            raise ValueError("%s line %d: not a table header: %r" % (path, i + 1, lines[i]))
        cols, rows = int(head[2]), int(head[3])
        formats = head[4:-1]
        if len(formats) != cols:
            raise ValueError("%s line %d: %d formats for %d columns" % (path, i + 1, len(formats), cols))
        name = lines[i + 1].split(":")[2]
        names = lines[i + 2].split("\t")
        if len(names) != cols or names[0] != name:
            raise ValueError("%s line %d: column line of %s has %d names, %d declared" % (path, i + 3, name, len(names), cols))
        body = []
        for r in range(rows):
            fields = lines[i + 3 + r].split("\t")
            if len(fields) != cols:
                raise ValueError("%s line %d: %d fields, %d declared" % (path, i + 4 + r, len(fields), cols))
            body.append(dict(zip(names, fields)))
        end = i + 3 + rows
        if lines[end] != "":
            raise ValueError("%s line %d: table %s has more rows than its %d" % (path, end + 1, name, rows))
        tables[name] = body
        i = end + 1
    if any(l for l in lines[i:]):
        raise ValueError("%s: text after the %d tables" % (path, count))
    return tables


def row(tables, table, **strata):
    """The one row of `table` whose stratifier columns have the given values."""
    hits = [r for r in tables[table] if all(r[k] == v for k, v in strata.items())]
    if len(hits) != 1:
        raise ValueError("%d rows of %s match %r" % (len(hits), table, strata))
    return hits[0]
