#!/usr/bin/env python3
"""Writes the zip fixtures of the package tests into a folder.

Usage: make_fixtures.py OUTDIR

Broken and unusual archives are assembled byte by byte (build_zip below) so that every field
is under control; archives "written by other tools" come from Python's zipfile, Info-ZIP zip
and bsdtar. OUTDIR/index.txt lists every fixture with one line saying what is wrong with it
and what must happen.
"""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

FIXTURES = {}  # name -> description


def fixture(name, description, data):
    FIXTURES[name] = (description, data)


def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


class Entry:
    def __init__(self, name, data=b"", method=8, **kw):
        self.name = name.encode("utf-8") if isinstance(name, str) else name
        self.data = data
        self.method = method
        if "payload" in kw:
            self.payload = kw["payload"]
        elif method == 8 and not name_is_dir(self.name):
            self.payload = deflate(data)
        else:
            self.payload = data
        self.crc = kw.get("crc", zlib.crc32(data) & 0xFFFFFFFF)
        self.usize = kw.get("usize", len(data))
        self.csize = kw.get("csize", len(self.payload))
        self.flags = kw.get("flags", 0)
        self.local_method = kw.get("local_method", method)
        self.zip64 = kw.get("zip64", False)  # sizes (and offset) through the ZIP64 extra block
        self.zip64_offset = kw.get("zip64_offset", self.zip64)
        self.descriptor = kw.get("descriptor", False)
        self.cd_extra = kw.get("cd_extra", b"")
        self.dosdate = kw.get("dosdate", 0x4A21)
        self.dostime = kw.get("dostime", 0x6000)
        self.offset_override = kw.get("offset", None)
        self.local_sig = kw.get("local_sig", 0x04034B50)
        self.made_by = kw.get("made_by", 0x031E)  # host 3 (Unix), version 30
        self.attr = kw.get("attr", 0)  # external attributes: a Unix mode in the high half
        self.local_name = kw.get("local_name", self.name)
        if isinstance(self.local_name, str):
            self.local_name = self.local_name.encode("utf-8")


def name_is_dir(name):
    return name.endswith(b"/")


def build_zip(entries, comment=b"", zip64_end=False, count=None, prefix=b"", trailing=b"",
              locator=True, end_comment_length=None):
    out = bytearray(prefix)
    offsets = []
    for e in entries:
        offsets.append(len(out))
        crc, cs, us = e.crc, e.csize, e.usize
        if e.descriptor:
            crc, cs, us = 0, 0, 0
        local_extra = b""
        if e.zip64:
            local_extra = struct.pack("<HHQQ", 1, 16, e.usize, e.csize)
            cs, us = 0xFFFFFFFF, 0xFFFFFFFF
        out += struct.pack("<IHHHHHIIIHH", e.local_sig, 45 if e.zip64 else 20, e.flags | (8 if e.descriptor else 0),
                           e.local_method, e.dostime, e.dosdate, crc, cs, us, len(e.local_name), len(local_extra))
        out += e.local_name + local_extra + e.payload
        if e.descriptor:
            out += struct.pack("<IIII", 0x08074B50, e.crc, e.csize, e.usize)
    cd_start = len(out)
    for e, off in zip(entries, offsets):
        off = e.offset_override if e.offset_override is not None else off
        extra = b""
        cs, us, lo = e.csize, e.usize, off
        if e.zip64:
            values = [e.usize, e.csize] + ([off] if e.zip64_offset else [])
            extra = struct.pack("<HH", 1, 8 * len(values)) + b"".join(struct.pack("<Q", v) for v in values)
            cs, us = 0xFFFFFFFF, 0xFFFFFFFF
            if e.zip64_offset:
                lo = 0xFFFFFFFF
        extra += e.cd_extra
        out += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e.made_by, 45 if e.zip64 else 20,
                           e.flags | (8 if e.descriptor else 0), e.method, e.dostime, e.dosdate, e.crc, cs, us,
                           len(e.name), len(extra), 0, 0, 0, e.attr, lo)
        out += e.name + extra
    cd_size = len(out) - cd_start
    total = len(entries) if count is None else count
    if zip64_end:
        z64 = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, total, total, cd_size, cd_start)
        if locator:
            out += struct.pack("<IIQI", 0x07064B50, 0, z64, 1)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                           len(comment) if end_comment_length is None else end_comment_length)
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, total & 0xFFFF, total & 0xFFFF, cd_size, cd_start,
                           len(comment) if end_comment_length is None else end_comment_length)
    out += comment + trailing
    return bytes(out)


def pattern(size, seed=1):
    """Deterministic, poorly compressible bytes."""
    out = bytearray()
    x = seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += struct.pack("<I", x)
    return bytes(out[:size])


def text(size, word=b"morlix "):
    return (word * (size // len(word) + 1))[:size]


def comment_bytes(length):
    return bytes(ord("a") + i % 26 for i in range(length))


def make_library_fixtures():
    hello = b"hello, package\n"
    fixture("mimetype_first.zip", "stored 'mimetype' is the first entry: conformance 0, valid flag set",
            build_zip([Entry("mimetype", b"application/x-morlix", method=0), Entry("a.txt", hello)]))
    fixture("mimetype_deflated.zip", "'mimetype' first but deflated: conformance 46; strict option fails with 46",
            build_zip([Entry("mimetype", b"application/x-morlix"), Entry("a.txt", hello)]))
    fixture("mimetype_not_first.zip", "stored 'mimetype' not first: conformance 46; strict option fails with 46",
            build_zip([Entry("a.txt", hello), Entry("mimetype", b"application/x-morlix", method=0)]))
    fixture("plain.zip", "no 'mimetype' entry, two files in a folder: opens with conformance 47, extracts",
            build_zip([Entry("dir/one.txt", hello), Entry("dir/two.bin", pattern(5000), method=0)]))
    fixture("zip64_totals.zip", "end record says 0xFFFF entries and all-ones size/offset: totals from the ZIP64 end record",
            build_zip([Entry("a.txt", hello), Entry("b.txt", b"bee")], zip64_end=True))
    fixture("zip64_entries.zip", "central headers with 0xFFFFFFFF sizes/offset: values from the ZIP64 extra block",
            build_zip([Entry("big/a.bin", pattern(70000), zip64=True),
                       Entry("big/b.txt", text(3000), zip64=True, zip64_offset=False)], zip64_end=True))
    only_usize = Entry("u.txt", text(100))
    only_usize.cd_extra = b""
    fixture("zip64_only_usize.zip", "uncompressed size 0xFFFFFFFF with an 8-byte ZIP64 block: only that size replaced",
            build_zip_only_usize(only_usize))
    fixture("zip64_no_locator.zip", "end record asks for ZIP64 but no locator precedes it: code 13",
            build_zip([Entry("a.txt", hello)], zip64_end=True, locator=False))
    fixture("too_many_entries.zip", "ZIP64 total of 0x20000000 entries: code 9",
            build_zip([Entry("a.txt", hello)], zip64_end=True, count=0x20000000))
    fixture("huge_count_small_file.zip", "ZIP64 total of 0x1FFFFFFF entries in a tiny file: the bytes after its one header are no header, code 3, no huge reservation",
            build_zip([Entry("a.txt", hello)], zip64_end=True, count=0x1FFFFFFF))
    for length in (200, 4093, 4094, 4095, 65535):
        fixture("comment_%d.zip" % length,
                "archive comment of %d bytes: end record found by the backward search, comment is property 1000" % length,
                build_zip([Entry("a.txt", hello)], comment=comment_bytes(length)))
    fixture("comment_length_no_comment.zip",
            "last 22 bytes are an end record claiming a 9-byte comment that is absent: accepted, comment not read",
            build_zip([Entry("a.txt", hello)], end_comment_length=9))
    fixture("no_end_record.zip", "a local header and data but no end record: search reaches the start, code 11",
            build_zip([Entry("a.txt", hello)])[:30 + 5 + len(deflate(hello))] + b"\0" * 5000)
    fixture("split_marker.zip", "starts with the split-archive marker PK 07 08: code 16 before anything else",
            b"PK\x07\x08" + build_zip([Entry("a.txt", hello)]))
    fixture("not_a_zip.bin", "plain text, no local header: code 20", b"this is not a zip file at all\n" * 3)
    fixture("empty_archive.zip", "only an end record (an empty archive): not a package, code 20", build_zip([]))
    fixture("data_descriptor.zip", "flag bit 3, zeros in the local headers and data descriptors: extracts from the central sizes",
            build_zip([Entry("d/one.txt", text(5000), descriptor=True),
                       Entry("d/two.bin", pattern(300), method=0, descriptor=True)]))
    fixture("dirs_after_files.zip", "files come before their directory entries: all files extracted, directories made",
            build_zip([Entry("a/b.txt", hello), Entry("a/c/d.txt", b"dee"), Entry("a/c/", method=0), Entry("a/", method=0)]))
    fixture("no_dir_entries.zip", "nested files and no directory entries: folders made as needed",
            build_zip([Entry("a/b.txt", hello), Entry("a/c/d.txt", b"dee"), Entry("e.txt", b"eee")]))
    fixture("empty_files.zip", "empty stored file, empty deflated file (no data bytes at all) and an empty folder: all made, files 0 bytes",
            build_zip([Entry("empty_stored.txt", b"", method=0), Entry("empty_deflated.txt", b"", payload=b""),
                       Entry("empty_dir/", method=0)]))
    fixture("method12.zip", "entry with compression method 12: opens, compression reads 8, reading fails with code 31",
            build_zip([Entry("ok.txt", hello), Entry("bz.bin", text(1000), method=12, payload=pattern(200))]))
    full = text(20000)
    packed = deflate(full)
    fixture("truncated_deflate.zip", "deflated data cut in half (sizes say so): code 31 on read or first seek",
            build_zip([Entry("ok.txt", hello), Entry("cut.txt", full, payload=packed[:len(packed) // 2])]))
    fixture("wrong_crc.zip", "central CRC-32 does not match the data: extraction fails the call",
            build_zip([Entry("ok.txt", hello), Entry("bad.txt", text(3000), crc=0x12345678)]))
    fixture("wrong_crc_stored.zip", "stored entry whose CRC-32 does not match: extraction fails the call",
            build_zip([Entry("bad.bin", pattern(3000), method=0, crc=0xDEADBEEF)]))
    fixture("inflates_past_size.zip", "deflated entry inflates to more than its declared size: code 31 at that point",
            build_zip([Entry("ok.txt", hello), Entry("bomb.txt", text(200000), usize=1000)]))
    fixture("inflates_short.zip", "deflated entry inflates to fewer bytes than declared: extraction fails the call",
            build_zip([Entry("short.txt", text(1000), usize=5000)]))
    fixture("stored_short.zip", "stored entry whose data end before its declared size: extraction fails the call",
            build_zip([Entry("short.bin", pattern(100), method=0, usize=100000)]))
    fixture("stored_long.zip", "stored entry with more data than its declared size of 10: extraction fails "
            "the call and writes no more than 10 bytes", build_zip([Entry("long.bin", pattern(100000), method=0, usize=10)]))
    fixture("duplicate_names.zip", "two entries named 'dup.txt': one file, holding the first entry's data",
            build_zip([Entry("dup.txt", b"first\n"), Entry("dup.txt", b"second\n"), Entry("after.txt", b"after\n")]))
    fixture("empty_name.zip", "an entry with an empty name between two files: skipped, the others extracted",
            build_zip([Entry("before.txt", b"b\n"), Entry("", b"nameless"), Entry("after.txt", b"a\n")]))
    fixture("zpit_and_date.zip", "DOS date bytes 21 4A and a ZPIT type/creator block: properties 0 and 2",
            build_zip([Entry("t.txt", hello, dosdate=0x4A21, dostime=0x7B3C,
                             cd_extra=struct.pack("<HH", 0x2705, 12) + b"ZPIT" + b"TEXTmrlx")]))
    fixture("extra_cut_midblock.zip", "central extra field ends in the middle of a block: walk stops, header accepted",
            build_zip([Entry("x.txt", hello, cd_extra=struct.pack("<HH", 0x7777, 40) + b"abc")]))
    fixture("bad_local_header.zip", "central header points at bytes that are not a local header: code 8 when the entry is made",
            build_zip([Entry("a.txt", hello, offset=7)]))
    fixture("cd_offset_past_end.zip", "central directory offset beyond the end of the file: short read, code 2",
            corrupt_cd_offset(build_zip([Entry("a.txt", hello)])))
    fixture("stored_1MiB.zip", "stored entry of exactly 1,048,576 bytes: copied in one block", zip_stored("one_mib.bin", 1 << 20))
    fixture("stored_1MiB_plus1.zip", "stored entry of 1,048,577 bytes: copied in two blocks",
            zip_stored("one_mib_plus.bin", (1 << 20) + 1))
    traversal = [
        ("dotdot", "../evil.txt"),
        ("dotdot_nested", "a/../../evil.txt"),
        ("dotdot_backslash", "a\\..\\..\\evil.txt"),
        ("dotdot_mixed", "a/..\\../evil.txt"),
        ("dotdot_only", ".."),
        ("absolute", "/tmp/evil.txt"),
        ("absolute_backslash", "\\evil.txt"),
        ("drive_letter", "C:/evil.txt"),
        ("drive_letter_relative", "C:evil.txt"),
        ("drive_backslash", "c:\\evil.txt"),
        ("dotdot_dir", "../evil_dir/"),
    ]
    for tag, name in traversal:
        fixture("traversal_%s.zip" % tag,
                "entry '%s' after a good file: the call fails (1), nothing outside the destination" % name,
                build_zip([Entry("good.txt", b"good\n"),
                           Entry(name, b"evil\n", method=0 if name.endswith("/") else 8)]))


def local_record(name, data):
    """A stored entry's local header and data, as they stand in an archive."""
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0x6000, 0x4A21, zlib.crc32(data) & 0xFFFFFFFF,
                       len(data), len(data), len(name), 0) + name + data


def make_fault_fixtures():
    """Hostile archives, one per fault: each must fail (or extract exactly) as its line says."""
    utf8 = 0x800
    # Names: the check must see what will be created.
    fixture("name_overlong_dotdot.zip", "UTF-8 flag, name C0 AE C0 AE / evil.txt (over-long '..'): refused, nothing written",
            build_zip([Entry("good.txt", b"good\n"), Entry(b"\xC0\xAE\xC0\xAE/evil.txt", b"evil\n", flags=utf8)]))
    fixture("name_overlong_slash.zip", "UTF-8 flag, name ..C0 AF..C0 AF..C0 AF evil.txt (over-long '/'): refused, nothing written",
            build_zip([Entry("good.txt", b"good\n"),
                       Entry(b"..\xC0\xAF..\xC0\xAF..\xC0\xAFevil.txt", b"evil\n", flags=utf8)]))
    fixture("name_overlong_nul.zip", "UTF-8 flag, name with an over-long NUL (C0 80): refused, nothing written",
            build_zip([Entry("good.txt", b"good\n"), Entry(b"ev\xC0\x80il.txt", b"evil\n", flags=utf8)]))
    fixture("name_surrogate.zip", "UTF-8 flag, name with an encoded surrogate (ED A0 80): refused, nothing written",
            build_zip([Entry("good.txt", b"good\n"), Entry(b"\xED\xA0\x80.txt", b"evil\n", flags=utf8)]))
    fixture("name_stray_continuation.zip", "UTF-8 flag, name with a stray continuation byte (80): refused, nothing written",
            build_zip([Entry("good.txt", b"good\n"), Entry(b"a\x80.txt", b"evil\n", flags=utf8)]))
    fixture("name_overlong_cp437.zip", "no UTF-8 flag, name C0 AE C0 AE / x.txt: CP437 text, extracted inside the destination",
            build_zip([Entry(b"\xC0\xAE\xC0\xAE/x.txt", b"inside\n")]))
    fixture("name_cp437.zip", "no UTF-8 flag, CP437 name r 82 sum 82 .txt: extracted as 'r\u00e9sum\u00e9.txt'",
            build_zip([Entry(b"r\x82sum\x82.txt", b"cv\n")]))
    fixture("name_latin1.zip", "no UTF-8 flag, Latin-1 byte E9 in 'caf\xe9.txt': CP437 '\u0398', nothing swallowed",
            build_zip([Entry(b"caf\xE9.txt", b"coffee\n")]))
    fixture("name_utf8_unflagged.zip", "no UTF-8 flag, well-formed UTF-8 name 'caf\u00e9.txt': read as UTF-8",
            build_zip([Entry("caf\u00e9.txt", b"coffee\n")]))
    fixture("name_dot_file.zip", "a file entry named '.' (no component left) after a good one: refused, nothing written",
            build_zip([Entry("good.txt", b"good\n"), Entry(".", b"dot\n")]))
    # Counts: the directory is walked to its end.
    fixture("count_wrapped.zip", "65,540 entries, end record count 4 (wrapped past 65,535, no ZIP64): all extracted",
            build_zip([Entry("w%d/%05d" % (i % 4, i), b"", method=0) for i in range(65540)]))
    fixture("count_wrapped_twice.zip", "131,076 entries, end record count 4 (wrapped twice, no ZIP64): all extracted",
            build_zip([Entry("w%d/%06d" % (i % 4, i), b"", method=0) for i in range(131076)]))
    fixture("count_lower.zip", "3 entries, end record count 2: code 9, nothing written",
            build_zip([Entry("a.txt", b"a\n"), Entry("b.txt", b"b\n"), Entry("c.txt", b"c\n")], count=2))
    fixture("count_higher.zip", "2 entries, end record count 3: code 3, nothing written",
            build_zip([Entry("a.txt", b"a\n"), Entry("b.txt", b"b\n")], count=3))
    # Overlaps and names that differ between the headers.
    inner = local_record(b"b.txt", text(100000))
    fixture("overlap_quoted.zip", "entry b.txt's local header and data lie inside a.txt's data: refused, nothing written",
            build_zip([Entry("a.txt", inner, method=0), Entry("b.txt", text(100000), method=0, offset=30 + 5)]))
    fixture("overlap_same_header.zip", "central entries 'x.txt' and 'y.txt' share one local header (named 'x.txt'): refused",
            build_zip([Entry("x.txt", b"x\n"), Entry("y.txt", b"y\n", offset=0, local_name="x.txt")]))
    fixture("local_name_differs.zip", "central name 'a.txt', local name 'evil.txt': refused, nothing written",
            build_zip([Entry("good.txt", b"good\n"), Entry("a.txt", b"a\n", local_name="evil.txt")]))
    fixture("data_into_central.zip", "an entry whose compressed size reaches into the central directory: refused",
            build_zip([Entry("a.txt", b"aaaa", method=0, csize=200, usize=200)]))
    # Entries that fail must leave nothing behind.
    fixture("encrypted_then_plain.zip", "encrypted entry (flag bit 0) before a plain one: refused before any file is made",
            build_zip([Entry("secret.txt", b"secret\n", method=0, flags=1, payload=pattern(19)),
                       Entry("plain.txt", b"plain\n")]))
    fixture("encrypted_strong.zip", "entry flagged for strong encryption only (flag bit 6): refused before any file is made",
            build_zip([Entry("plain.txt", b"plain\n"), Entry("strong.bin", b"strong\n", method=0, flags=0x40)]))
    fixture("method99_after_ok.zip", "entry with method 99 after a good one: fails, good one kept, no file of the bad one",
            build_zip([Entry("ok.txt", b"ok\n"), Entry("bad.bin", text(1000), method=99, payload=pattern(300))]))


def link(name, target, **kw):
    """A link entry as Info-ZIP writes it: Unix mode 0120777, the target as stored data."""
    return Entry(name, target, method=0, attr=0o120777 << 16, **kw)


def moded(name, mode, data=b"", **kw):
    return Entry(name, data, attr=mode << 16, **kw)


def make_mode_fixtures():
    """Unix modes and link entries: what is restored, what is refused before anything is written."""
    fixture("link_inside.zip", "links inside: lib/libx.so -> libx.so.1, cur -> lib, lib/up -> .., "
            "lib/cur2 -> ../cur, dangling -> not/here: all made as links",
            build_zip([moded("lib/", 0o40755), moded("lib/libx.so.1", 0o100644, b"lib\n"),
                       link("lib/libx.so", b"libx.so.1"), link("cur", b"lib"), link("lib/up", b".."),
                       link("lib/cur2", b"../cur"), link("dangling", b"not/here")]))
    fixture("link_absolute.zip", "link abs -> /tmp/evil.txt after a good file: refused, nothing written",
            build_zip([Entry("good.txt", b"good\n"), link("abs", b"/tmp/evil.txt")]))
    fixture("link_climbing.zip", "link lib/up -> ../../evil.txt (above the destination): refused, nothing written",
            build_zip([Entry("good.txt", b"good\n"), link("lib/up", b"../../evil.txt")]))
    fixture("link_through_link.zip", "a/up -> .. and esc -> a/up/../.. (inside when read as text, outside when "
            "resolved): refused, nothing written",
            build_zip([moded("a/", 0o40755), link("a/up", b".."), link("esc", b"a/up/../..")]))
    fixture("link_through_old.zip", "link x -> old/secret, old not in the package: a dangling link, "
            "refused when old is already a link in the destination",
            build_zip([Entry("good.txt", b"good\n"), link("x", b"old/secret")]))
    fixture("link_over_folder.zip", "link dir -> real and a file dir/x.txt (written through the link if made "
            "first): refused, nothing written",
            build_zip([moded("real/", 0o40755), link("dir", b"real"), Entry("dir/x.txt", b"x\n")]))
    fixture("link_over_file.zip", "link x -> y and a file x on one path: refused, nothing written",
            build_zip([link("x", b"y"), Entry("x", b"x\n")]))
    fixture("link_folder_entry.zip", "directory entry d/ with a link mode: refused, nothing written",
            build_zip([Entry("good.txt", b"good\n"), link("d/", b"x")]))
    fixture("link_target_nul.zip", "link whose target holds a NUL byte: refused, nothing written",
            build_zip([Entry("good.txt", b"good\n"), link("l", b"a\0b")]))
    fixture("link_wrong_crc.zip", "link whose target differs from its CRC-32: refused, nothing written",
            build_zip([Entry("good.txt", b"good\n"), link("l", b"good.txt", crc=0x12345678)]))
    fixture("modes_unix.zip", "Unix modes: suid.bin 04777 -> 0755, private 0600, writeonly 0200 -> 0600, "
            "plain 0644, tool 0751 -> 0751, group-write 0664 -> 0644, folder keep/ 0750 holding keep/f 0640, "
            "sticky/ 01777 -> 0755",
            build_zip([moded("suid.bin", 0o104777, b"s\n"), moded("private", 0o100600, b"p\n"),
                       moded("writeonly", 0o100200, b"w\n"), moded("plain", 0o100644, b"n\n"),
                       moded("tool", 0o100751, b"t\n"), moded("groupwrite", 0o100664, b"g\n"),
                       moded("keep/", 0o40750), moded("keep/f", 0o100640, b"f\n"), moded("sticky/", 0o41777)]))
    fixture("modes_fat_host.zip", "entry from an MS-DOS host with 0104777 in the high half: the system's "
            "default mode",
            build_zip([moded("fat.bin", 0o104777, b"f\n", made_by=0x0014)]))


def build_zip_only_usize(entry):
    data = bytearray(build_zip([entry]))
    cd = data.rfind(struct.pack("<I", 0x02014B50))
    name_len, extra_len = struct.unpack_from("<HH", data, cd + 28)
    # Uncompressed size field to all ones, and an extra block with just that value.
    struct.pack_into("<I", data, cd + 24, 0xFFFFFFFF)
    block = struct.pack("<HHQ", 1, 8, entry.usize)
    end = cd + 46 + name_len
    data[end:end] = block
    struct.pack_into("<H", data, cd + 30, len(block))
    eocd = data.rfind(struct.pack("<I", 0x06054B50))
    cd_size = struct.unpack_from("<I", data, eocd + 12)[0]
    struct.pack_into("<I", data, eocd + 12, cd_size + len(block))
    return bytes(data)


def corrupt_cd_offset(data):
    data = bytearray(data)
    eocd = data.rfind(struct.pack("<I", 0x06054B50))
    struct.pack_into("<I", data, eocd + 16, len(data) + 1000)
    return bytes(data)


def zip_stored(name, size):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        z.writestr(name, pattern(size, seed=size))
    return buf.getvalue()


def make_tree(root):
    """A small tree with nested folders, an empty file, an empty folder and mixed content."""
    files = {
        "readme.txt": text(1200),
        "bin/app.bin": pattern(150000, 7),
        "bin/empty.dat": b"",
        "res/img/a.raw": pattern(3000, 3),
        "res/img/b.txt": text(70000, b"ab"),
        "res/deep/er/still/file.txt": b"deep\n",
        "big/compressible.txt": text(1_300_000, b"the quick brown fox "),
        "unicode/caf\u00e9.txt": "caf\u00e9\n".encode("utf-8"),
    }
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "empty_folder"), exist_ok=True)


def many_files_entries(damage=None):
    """About 7 MiB in 240 files below 12 folders, enough for Unzip to use several threads: text
    (deflated), random bytes (stored or deflated), empty files, three files above 1 MiB; every
    third folder has a directory entry. damage: None, "crc" (a small file in the middle has a wrong
    CRC-32), "deflate" (the large file in the middle has damaged deflate data) or "two" (two small
    files in the middle have a wrong CRC-32) or "same_path" (a small entry right after the large
    pkg/d10/f07.bin lands on the same path through backslashes)."""
    rng = random.Random(7)
    words = [b"morlix", b"package", b"thread", b"entry", b"folder", b"installer", b"zip", b"block", b"\n"]
    entries = []
    for d in range(12):
        folder = "pkg/d%02d/" % d
        if d % 3 == 0:
            entries.append(Entry(folder, method=0))
        for f in range(20):
            kind = (d * 20 + f) % 4
            size = 1024 * 1024 + rng.randrange(300000) if (f == 7 and d in (1, 6, 10)) else rng.randrange(30000)
            if (d * 20 + f) % 37 == 5:
                size = 0
            if kind in (0, 1):
                data = b" ".join(rng.choice(words) for _ in range(size // 5))[:size]
                name, method = "%sf%02d.txt" % (folder, f), 8
            else:
                data = rng.randbytes(size)
                name, method = "%sf%02d.bin" % (folder, f), 0 if kind == 2 else 8
            kw = {}
            if (damage == "crc" and (d, f) == (5, 9)) or (damage == "two" and (d, f) in ((5, 9), (5, 10))):
                kw["crc"] = (zlib.crc32(data) ^ 0x00010000) & 0xFFFFFFFF
            if damage == "deflate" and (d, f) == (6, 7):
                payload = bytearray(deflate(data))
                payload[4000:4400] = b"\xff" * 400
                kw["payload"] = bytes(payload)
            entries.append(Entry(name, data, method=method, **kw))
            if damage == "same_path" and (d, f) == (10, 7):
                entries.append(Entry("pkg\\d10\\f07.bin", b"last one wins\n"))
    return entries


def make_threaded_fixtures():
    fixture("many_files.zip", "240 files, 7 MiB, in 12 folders: unpacked on several threads, byte-identical to unzip",
            build_zip(many_files_entries()))
    fixture("many_files_bad_crc.zip", "many_files.zip with a wrong CRC-32 on pkg/d05/f09.txt: the call fails naming it",
            build_zip(many_files_entries("crc")))
    fixture("many_files_bad_deflate.zip",
            "many_files.zip with damaged deflate data in pkg/d06/f07.bin (1 MiB): the call fails naming it",
            build_zip(many_files_entries("deflate")))
    fixture("many_files_same_path.zip",
            "many_files.zip with a small entry 'pkg\\d10\\f07.bin' right after the large pkg/d10/f07.bin: "
            "written in archive order, the small one wins",
            build_zip(many_files_entries("same_path")))
    fixture("many_files_two_bad.zip",
            "many_files.zip with wrong CRC-32s on pkg/d05/f09.txt and pkg/d05/f10.bin: the call fails naming one",
            build_zip(many_files_entries("two")))


def make_tool_fixtures(outdir):
    """Archives of one tree written by other tools; tests compare our extraction with unzip's."""
    work = tempfile.mkdtemp(prefix="tzfixtree")
    try:
        tree = os.path.join(work, "tree")
        make_tree(tree)
        names = sorted(os.listdir(tree))
        tools = {
            "tool_infozip_deflate.zip": ["zip", "-q", "-r", "-X"],
            "tool_infozip_stored.zip": ["zip", "-q", "-r", "-X", "-0"],
        }
        for name, cmd in tools.items():
            target = os.path.join(outdir, name)
            if os.path.exists(target):
                os.remove(target)
            subprocess.run(cmd + [target] + names, cwd=tree, check=True)
            FIXTURES.setdefault(name, ("written by Info-ZIP zip (%s): extracts byte-identical to unzip" % " ".join(cmd[1:]), None))
        # Info-ZIP writing to a pipe uses data descriptors.
        piped = subprocess.run(["zip", "-q", "-r", "-X", "-"] + names, cwd=tree, check=True,
                               stdout=subprocess.PIPE).stdout
        with open(os.path.join(outdir, "tool_infozip_stream.zip"), "wb") as f:
            f.write(piped)
        FIXTURES["tool_infozip_stream.zip"] = ("written by Info-ZIP zip to a pipe (data descriptors): extracts byte-identical to unzip", None)
        if shutil.which("bsdtar"):
            target = os.path.join(outdir, "tool_bsdtar.zip")
            subprocess.run(["bsdtar", "--format", "zip", "-cf", target] + names, cwd=tree, check=True)
            FIXTURES["tool_bsdtar.zip"] = ("written by bsdtar: extracts byte-identical to unzip", None)
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            for folder, dirs, files in sorted(os.walk(tree)):
                dirs.sort()
                for d in dirs:
                    full = os.path.join(folder, d)
                    z.write(full, os.path.relpath(full, tree) + "/")
                for fname in sorted(files):
                    full = os.path.join(folder, fname)
                    z.write(full, os.path.relpath(full, tree))
        FIXTURES["tool_pyzipfile.zip"] = ("written by Python zipfile: extracts byte-identical to unzip", buf.getvalue())
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            for rel in ("readme.txt", "bin/app.bin"):
                with open(os.path.join(tree, rel), "rb") as f:
                    data = f.read()
                with z.open(rel, "w", force_zip64=True) as w:
                    w.write(data)
        FIXTURES["tool_pyzipfile_zip64.zip"] = ("Python zipfile with forced ZIP64 entries: extracts byte-identical to unzip",
                                                buf.getvalue())
    finally:
        shutil.rmtree(work)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    make_library_fixtures()
    make_fault_fixtures()
    make_mode_fixtures()
    make_threaded_fixtures()
    make_tool_fixtures(outdir)
    with open(os.path.join(outdir, "index.txt"), "w") as index:
        for name in sorted(FIXTURES):
            description, data = FIXTURES[name]
            if data is not None:
                with open(os.path.join(outdir, name), "wb") as f:
                    f.write(data)
            index.write("%s: %s\n" % (name, description))
    return 0


if __name__ == "__main__":
    sys.exit(main())
