"""Production index files as other xBase programs write them, made byte for byte from the CDX and
MDX layouts (not by the table engine): tags over any key expression, a field inside a call,
several fields, in the letter case the user typed, each tag with an empty root that a REINDEX
fills. `tag_expressions` reads a file's tags back from its bytes."""
import datetime
import struct

CDX_NODE = 512
CDX_HEADER = 1024


def _cdx_leaf(key_length, entries, fill, root):
    """A compact leaf node holding `entries` ((key bytes, record number) in key order): the
    common node header, the bit widths of record numbers and of the duplicate and trailing
    counts, each entry's information from offset 24 and the stored key bytes from the node's end
    down."""
    count_bits = key_length.bit_length()
    largest = max([r for _, r in entries], default=0)
    record_bits = max(largest, 0xFFFF).bit_length()
    width = (record_bits + 2 * count_bits + 7) // 8
    record_bits = width * 8 - 2 * count_bits
    node = bytearray(CDX_NODE)
    struct.pack_into("<HHii", node, 0, 3 if root else 2, len(entries), -1, -1)
    end, free, previous = CDX_NODE, 488, b""
    for i, (key, record) in enumerate(entries):
        assert len(key) == key_length
        trailing = len(key) - len(key.rstrip(fill))
        duplicate = 0
        while (duplicate < key_length - trailing and duplicate < len(previous)
               and key[duplicate] == previous[duplicate]):
            duplicate += 1
        stored = key[duplicate:key_length - trailing]
        end -= len(stored)
        node[end:end + len(stored)] = stored
        free -= len(stored) + width
        info = record | duplicate << record_bits | trailing << (record_bits + count_bits)
        node[24 + i * width:24 + (i + 1) * width] = info.to_bytes(width, "little")
        previous = key
    assert free >= 0, "the entries do not fit one leaf"
    mask = (1 << count_bits) - 1
    struct.pack_into("<HIBBBBBB", node, 12, free, (1 << record_bits) - 1, mask, mask, record_bits,
                     count_bits, count_bits, width)
    return bytes(node)


def write_cdx(path, tags):
    """A compound index file with `tags`, each a dict: name, expression (as typed), key_length,
    and optionally for_ (a FOR condition), descending, unique. The directory lists the tags by
    name; every tag's root is an empty leaf."""
    data = bytearray(CDX_HEADER)
    struct.pack_into("<I", data, 0, CDX_HEADER)
    struct.pack_into("<H", data, 12, 10)
    data[14], data[15] = 0xE0, 1
    struct.pack_into("<HHHH", data, 504, 1, 1, 0, 1)
    data += bytes(CDX_NODE)  # the directory's root, written once the offsets are known
    directory = []
    for tag in tags:
        offset = len(data)
        header = bytearray(CDX_HEADER)
        struct.pack_into("<I", header, 0, offset + CDX_HEADER)
        struct.pack_into("<H", header, 12, tag["key_length"])
        header[14] = 0x60 | (0x01 if tag.get("unique") else 0) | (0x08 if tag.get("for_") else 0)
        header[15] = 1
        key = tag["expression"].encode("ascii")
        condition = tag.get("for_", "").encode("ascii")
        struct.pack_into("<HHHH", header, 502, 1 if tag.get("descending") else 0, len(key) + 1,
                         len(condition) + 1, 0)
        struct.pack_into("<H", header, 510, len(key) + 1)
        header[512:512 + len(key)] = key
        header[512 + len(key) + 1:512 + len(key) + 1 + len(condition)] = condition
        data += header + _cdx_leaf(tag["key_length"], [], b"\0", True)
        directory.append((tag["name"].upper().encode("ascii")[:10].ljust(10), offset))
    data[CDX_HEADER:CDX_HEADER + CDX_NODE] = _cdx_leaf(10, sorted(directory), b" ", True)
    path.write_bytes(bytes(data))


def _mdx_date(at, data, offset):
    data[offset:offset + 3] = bytes([at.year - 1900, at.month, at.day])


def write_mdx(path, tags, version=2):
    """A multiple-index file (version 2 for dBase IV and V, 3 for dBase VII) with `tags`, each a
    dict: name, expression (as typed), key_type ("C", "N" or "D"), key_length. Each tag has a
    header page and an empty root page."""
    today = datetime.date.today()
    entry_length, header_blocks, name_width = (32, 4, 11) if version == 2 else (43, 6, 33)
    data = bytearray(header_blocks * 512)
    data[0] = version
    _mdx_date(today, data, 1)
    stem = path.name[:-4].upper().encode("ascii")[:8]
    data[4:4 + len(stem)] = stem
    struct.pack_into("<HHBBB", data, 20, 2, 1024, 1, 48, entry_length)
    struct.pack_into("<H", data, 28, len(tags))
    _mdx_date(today, data, 44)
    tail = 15 if version == 2 else 37
    data[512 + tail + 2] = 1  # the leading entry's marker
    block = header_blocks
    pages = bytearray()
    for k, tag in enumerate(tags):
        header_block, root = block, block + 2
        block += 4
        entry = 512 + (k + 1) * entry_length
        struct.pack_into("<I", data, entry, header_block)
        name = tag["name"].upper().encode("ascii")[:name_width]
        data[entry + 4:entry + 4 + len(name)] = name
        data[entry + tail] = 0x10
        data[entry + tail + 4] = 2
        data[entry + tail + 5] = ord(tag["key_type"])
        key_length = tag["key_length"]
        header = bytearray(1024)
        struct.pack_into("<II", header, 0, root, 2)
        header[8], header[9] = 0x10, ord(tag["key_type"])
        struct.pack_into("<HHHH", header, 12, key_length, (1024 - 12) // (key_length + 4), 0, key_length + 4)
        header[20] = 1
        text = tag["expression"].encode("ascii")
        header[24:24 + len(text)] = text
        struct.pack_into("<II", header, 248, root, root)
        _mdx_date(today, header, 257)
        pages += header + bytes(1024)
    struct.pack_into("<I", data, 32, block)
    path.write_bytes(bytes(data + pages))


def mark_production_index(table):
    """Sets the table header's flag that a production index file belongs to the table."""
    data = bytearray(table.read_bytes())
    data[28] |= 0x01
    table.write_bytes(bytes(data))


def _cdx_leaf_entries(data, offset, key_length, fill):
    """The (key bytes, record number) entries of a compact leaf."""
    node = data[offset:offset + CDX_NODE]
    count = struct.unpack_from("<H", node, 2)[0]
    record_bits, count_bits, trailing_bits, width = node[20], node[21], node[22], node[23]
    entries, end, previous = [], CDX_NODE, b""
    for i in range(count):
        info = int.from_bytes(node[24 + i * width:24 + (i + 1) * width], "little")
        record = info & ((1 << record_bits) - 1)
        duplicate = (info >> record_bits) & ((1 << count_bits) - 1)
        trailing = (info >> (record_bits + count_bits)) & ((1 << trailing_bits) - 1)
        stored = key_length - duplicate - trailing
        end -= stored
        key = previous[:duplicate] + node[end:end + stored] + fill * trailing
        entries.append((key, record))
        previous = key
    return entries


def tag_expressions(path):
    """{tag name: key expression} as the file stores them (the directory of a CDX, whose root is
    one leaf; the tag table of an MDX)."""
    data = path.read_bytes()
    if path.suffix.lower() == ".cdx":
        root = struct.unpack_from("<I", data, 0)[0]
        tags = {}
        for key, offset in _cdx_leaf_entries(data, root, 10, b" "):
            length = struct.unpack_from("<H", data, offset + 504)[0]
            tags[key.rstrip(b" \0").decode("ascii")] = data[offset + 512:offset + 512 + length - 1].decode("ascii")
        return tags
    entry_length, count = data[26], struct.unpack_from("<H", data, 28)[0]
    name_width = 11 if entry_length == 32 else 33
    tags = {}
    for k in range(count):
        entry = data[512 + (k + 1) * entry_length:][:entry_length]
        header = struct.unpack_from("<I", entry, 0)[0] * 512
        text = data[header + 24:header + 24 + 220]
        tags[entry[4:4 + name_width].rstrip(b"\0").decode("ascii")] = text[:text.index(b"\0")].decode("ascii")
    return tags
