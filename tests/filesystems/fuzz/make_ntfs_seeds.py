#!/usr/bin/env python3
"""Seeds of the NTFS fuzz targets, cut from mkntfs volumes filled through an ntfs-3g
mount (or with ntfscp when nothing can be mounted), laid out as each target reads its
input.
  make_ntfs_seeds.py RECORD_DIR RUNLIST_DIR LZNT1_DIR INDEX_DIR
"""
import os
import random
import shlex
import struct
import subprocess
import sys
import tempfile


def run(command):
    return subprocess.run(command, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def make_image(path, megabytes, cluster):
    with open(path, 'wb') as f:
        f.truncate(megabytes << 20)
    return run('mkntfs -F -Q -s 512 -c %d %s' % (cluster, shlex.quote(path)))


def fill_mounted(path, fill):
    """Runs fill(mount point) on the image mounted with ntfs-3g; False when it cannot mount."""
    mount = path + '.mnt'
    os.makedirs(mount, exist_ok=True)
    if not run('ntfs-3g %s %s' % (shlex.quote(path), shlex.quote(mount))):
        return False
    try:
        fill(mount)
    finally:
        run('fusermount -u {0} || umount {0}'.format(shlex.quote(mount)))
    return True


def compressed_folder(mount):
    folder = os.path.join(mount, 'packed')
    os.mkdir(folder)
    os.setxattr(folder, 'system.ntfs_attrib_be', bytes.fromhex('00000800'))
    return folder


def compressible(lines):
    r = random.Random(11)
    text = b''.join(b'line %d of a compressible file\n' % i for i in range(lines))
    return text + bytes(r.getrandbits(8) for _ in range(6000)) + b'tail' * 1500


def fill_main(mount):
    """Small files, a folder with enough names for index blocks, a sparse file whose
    mapping pairs need an attribute list, and a compressed file."""
    for i in range(4):
        with open(os.path.join(mount, 'small %d.txt' % i), 'w') as f:
            f.write('hello %d\n' % i)
    os.mkdir(os.path.join(mount, 'many'))
    for i in range(100):
        with open(os.path.join(mount, 'many', 'file number %03d %s.txt' % (i, 'x' * (i % 20))), 'w') as f:
            f.write(str(i))
    fd = os.open(os.path.join(mount, 'holes.bin'), os.O_WRONLY | os.O_CREAT)
    for k in range(300):
        os.pwrite(fd, bytes([k % 251 + 1]) * 4096, k * 8192)
    os.close(fd)
    with open(os.path.join(compressed_folder(mount), 'file.txt'), 'wb') as f:
        f.write(compressible(3000))


def fill_small_clusters(mount):
    with open(os.path.join(compressed_folder(mount), 'file.txt'), 'wb') as f:
        f.write(compressible(2500))


def fill_with_ntfscp(path, scratch):
    source = os.path.join(scratch, 'one.txt')
    with open(source, 'w') as f:
        f.write('hello\n')
    for i in range(60):
        run('ntfscp %s %s %s' % (shlex.quote(path), shlex.quote(source), shlex.quote('file number %03d.txt' % i)))


# ---- reading the volumes ----

def u16(b, o):
    return struct.unpack_from('<H', b, o)[0]


def u32(b, o):
    return struct.unpack_from('<I', b, o)[0]


def u64(b, o):
    return struct.unpack_from('<Q', b, o)[0]


def fixup(raw):
    record = bytearray(raw)
    usa, count = u16(record, 4), u16(record, 6)
    for i in range(1, count):
        if usa + 2 * i + 2 <= len(record) and i * 512 <= len(record):
            record[i * 512 - 2:i * 512] = record[usa + 2 * i:usa + 2 * i + 2]
    return bytes(record)


def attributes(record):
    """(type, name, attribute bytes) of a record whose fix-ups are removed."""
    if record[:4] != b'FILE':
        return
    offset, used = u16(record, 20), min(u32(record, 24), len(record))
    while offset + 24 <= used:
        kind, length = u32(record, offset), u32(record, offset + 4)
        if kind == 0xFFFFFFFF or length < 24 or offset + length > used:
            return
        attr = record[offset:offset + length]
        name_length, name_offset = attr[9], u16(attr, 10)
        name = attr[name_offset:name_offset + 2 * name_length].decode('utf-16-le', 'replace')
        yield kind, name, attr
        offset += length


def resident_value(attr):
    return attr[u16(attr, 20):u16(attr, 20) + u32(attr, 16)]


def mapping_pairs(attr):
    """The pairs of a non-resident attribute up to and with their 0 end byte."""
    pairs = attr[u16(attr, 32):]
    pos = 0
    while pos < len(pairs) and pairs[pos]:
        pos += 1 + (pairs[pos] & 15) + (pairs[pos] >> 4)
    return pairs[:pos + 1]


def whole_pairs(pairs, limit):
    """The pairs that fit in limit bytes with a new 0 end byte."""
    pos = 0
    while pos < len(pairs) and pairs[pos]:
        size = 1 + (pairs[pos] & 15) + (pairs[pos] >> 4)
        if pos + size + 1 > limit:
            break
        pos += size
    return pairs[:pos] + b'\0'


def runs(pairs):
    """(first cluster or None for a hole, clusters) of mapping pairs."""
    pos, lcn, out = 0, 0, []
    while pos < len(pairs) and pairs[pos]:
        size, offset_bytes = pairs[pos] & 15, pairs[pos] >> 4
        length = int.from_bytes(pairs[pos + 1:pos + 1 + size], 'little')
        if offset_bytes:
            lcn += int.from_bytes(pairs[pos + 1 + size:pos + 1 + size + offset_bytes], 'little', signed=True)
            out.append((lcn, length))
        else:
            out.append((None, length))
        pos += 1 + size + offset_bytes
    return out


class Volume:
    def __init__(self, path):
        with open(path, 'rb') as f:
            self.bytes = f.read()
        boot = self.bytes
        self.cluster = u16(boot, 11) * boot[13]
        self.spc_bits = {1: 0, 2: 1, 4: 2, 8: 3}[boot[13]]
        self.mft_lcn = u64(boot, 48)
        per_record = struct.unpack_from('b', boot, 64)[0]
        self.record_bytes = per_record * self.cluster if per_record > 0 else 1 << -per_record
        first = self.bytes[self.mft_lcn * self.cluster:][:self.record_bytes]
        self.mft = b''
        for kind, name, attr in attributes(fixup(first)):
            if kind == 0x80 and not name and attr[8] == 1:
                self.mft = b''.join(self.clusters(lcn, n) for lcn, n in runs(mapping_pairs(attr)) if lcn is not None)
                break
        self.count = len(self.mft) // self.record_bytes

    def clusters(self, lcn, count):
        return self.bytes[lcn * self.cluster:(lcn + count) * self.cluster]

    def raw_record(self, number):
        return self.mft[number * self.record_bytes:(number + 1) * self.record_bytes]

    def record(self, number):
        return fixup(self.raw_record(number))

    def find(self, wanted):
        """The base record number of the in-use file of that name, or None."""
        for number in range(self.count):
            record = self.record(number)
            if record[:4] != b'FILE' or not u16(record, 22) & 1:
                continue
            for kind, _, attr in attributes(record):
                if kind == 0x30 and attr[8] == 0:
                    value = resident_value(attr)
                    if len(value) >= 66 and value[66:66 + 2 * value[64]].decode('utf-16-le', 'replace') == wanted:
                        # The name may lie in an extension record: the file is its base.
                        return (u64(record, 32) & 0xFFFFFFFFFFFF) or number
        return None

    def pieces(self, number, kind, name=''):
        """The attributes of that type and name in the record and the extension records
        its attribute list names, in list order."""
        record = self.record(number)
        numbers = [number]
        for k, _, attr in attributes(record):
            if k == 0x20:
                value, pos = resident_value(attr) if attr[8] == 0 else self.nonresident_value(attr), 0
                while pos + 26 <= len(value) and u16(value, pos + 4):
                    ref = u64(value, pos + 16) & 0xFFFFFFFFFFFF
                    if ref not in numbers:
                        numbers.append(ref)
                    pos += u16(value, pos + 4)
        out = []
        for n in numbers:
            for k, attr_name, attr in attributes(self.record(n)):
                if k == kind and attr_name == name:
                    out.append(attr)
        return out

    def nonresident_value(self, attr):
        value = b''.join(self.clusters(lcn, n) if lcn is not None else bytes(n * self.cluster)
                         for lcn, n in runs(mapping_pairs(attr)))
        return value[:u64(attr, 48)]

    def data_vcns(self, pieces):
        """One entry per VCN of a non-resident attribute: its cluster, or None in a hole."""
        vcns = []
        for attr in pieces:
            for lcn, n in runs(mapping_pairs(attr)):
                vcns += [None] * n if lcn is None else list(range(lcn, lcn + n))
        return vcns


def write(folder, name, data):
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


# ---- the seeds of each target ----

def record_seeds(volume, folder):
    interesting = {0, 16, 24, 64, 80}
    for name in ('holes.bin', 'file.txt', 'many', 'file number 000.txt'):
        number = volume.find(name)
        if number is not None:
            interesting.add(number)
    spr_bits = {2: 0, 1: 1, 4: 2, 8: 3}.get(volume.record_bytes // 512, 0)
    mft_lcn = volume.mft_lcn % ((32768 >> volume.spc_bits) // 2)
    for first in sorted(interesting):
        numbers = range(first, min(first + 16, volume.count))
        if not numbers:
            continue
        records = b''.join(volume.raw_record(n) for n in numbers)
        # The clusters of the first non-resident attribute list, else index blocks.
        lcn, clusters = 0, b''
        for kind in (0x20, 0xA0):
            for number in numbers:
                found = [a for k, _, a in attributes(volume.record(number)) if k == kind and a[8] == 1]
                lcns = [l for l, _ in runs(mapping_pairs(found[0]))] if found else []
                if lcns and lcns[0] is not None:
                    lcn = lcns[0]
                    clusters = volume.clusters(lcn, 16384 // volume.cluster)
                    break
            if clusters:
                break
        header = bytes([volume.spc_bits | spr_bits << 2]) + struct.pack('<HH', first, mft_lcn)
        header += bytes([255, len(numbers) - 1]) + struct.pack('<H', lcn % (32768 >> volume.spc_bits))
        write(folder, 'records-%d-%d' % (volume.cluster, first), header + records + clusters)


def runlist_seed(folder, name, volume, compressed, first, second=b'', window=b'', window_lcn=0):
    flags = int(compressed) | volume.spc_bits << 1 | (8 if second else 0)
    header = bytes([flags, len(first), len(second)]) + struct.pack('<H', window_lcn % 4096)
    write(folder, name, header + first + second + window)


def runlist_seeds(volumes, folder):
    for volume in volumes:
        tag = str(volume.cluster)
        # Every non-resident attribute of the first records, as pairs alone.
        for number in range(min(volume.count, 40)):
            for k, (kind, _, attr) in enumerate(attributes(volume.record(number))):
                pairs = mapping_pairs(attr) if attr[8] == 1 else b''
                if 1 < len(pairs) <= 255:
                    runlist_seed(folder, 'pairs-%s-%d-%d' % (tag, number, k), volume, u16(attr, 12) & 1, pairs)
        # Files with their clusters: the compressed one, and the pieces of the sparse one.
        for name in ('file.txt', 'holes.bin'):
            number = volume.find(name)
            if number is None:
                continue
            pieces = [a for a in volume.pieces(number, 0x80) if a[8] == 1]
            pairs = [whole_pairs(mapping_pairs(a), 255) for a in pieces]
            if not pairs:
                continue
            lcns = [lcn for lcn, _ in runs(pairs[0]) if lcn is not None]
            lcn = min(lcns) if lcns else 0
            window = volume.clusters(lcn, 32768 // volume.cluster)
            runlist_seed(folder, 'data-%s-%s' % (tag, name), volume, u16(pieces[0], 12) & 1, pairs[0],
                         pairs[1] if len(pairs) > 1 else b'', window, lcn)


def chunks_up_to(stream, limit):
    """Whole chunks of an LZNT1 stream up to limit bytes, with the 0 end mark."""
    pos = 0
    while pos + 2 <= len(stream):
        header = u16(stream, pos)
        end = pos + 2 + (header & 0xFFF) + 1
        if header == 0 or end + 2 > limit:
            break
        pos = end
    return stream[:pos] + b'\0\0'


def lznt1_seeds(volumes, folder, limit):
    for volume in volumes:
        number = volume.find('file.txt')
        if number is None:
            continue
        vcns = volume.data_vcns([a for a in volume.pieces(number, 0x80) if a[8] == 1])
        unit_bits = {512: 0, 4096: 1}.get(volume.cluster)
        if unit_bits is None:
            continue
        for unit in range(0, len(vcns), 16):
            stored = [lcn for lcn in vcns[unit:unit + 16] if lcn is not None]
            if not 0 < len(stored) < 16:
                continue
            stream = chunks_up_to(b''.join(volume.clusters(lcn, 1) for lcn in stored), limit - 4)
            write(folder, 'unit-%d-%d' % (volume.cluster, unit // 16), bytes([unit_bits << 1, 0, 0, 0]) + stream)
            header = u16(stream, 0)
            if unit == 0 and header & 0x8000:
                chunk = stream[2:2 + (header & 0xFFF) + 1]
                write(folder, 'chunk-%d' % volume.cluster, bytes([1 | unit_bits << 1, 0, 0, 0]) + chunk)


def hand_made_lznt1(folder):
    """A chunk of 16 literals and one reference that repeats them to 4096 bytes."""
    chunk = bytes([0]) + bytes(range(0x40, 0x48)) + bytes([0]) + bytes(range(0x48, 0x50)) + bytes([1])
    chunk += struct.pack('<H', (15 << 12) | (4096 - 16 - 3))
    write(folder, 'hand-made', bytes([0, 0, 0, 0]) + struct.pack('<H', 0xB000 | (len(chunk) - 1)) + chunk + b'\0\0')


def index_seeds(volume, folder, allocation_limit):
    for name in ('.', 'many'):
        number = 5 if name == '.' else volume.find(name)
        if number is None:
            continue
        roots = [a for a in volume.pieces(number, 0x90, '$I30') if a[8] == 0]
        if not roots:
            continue
        root = resident_value(roots[0])
        vcns = volume.data_vcns([a for a in volume.pieces(number, 0xA0, '$I30') if a[8] == 1])
        allocation = b''.join(volume.clusters(lcn, 1) if lcn is not None else bytes(volume.cluster)
                              for lcn in vcns)[:allocation_limit]
        header = bytes([volume.spc_bits]) + struct.pack('<H', len(root))
        write(folder, 'index-%d-%s' % (volume.cluster, 'root' if name == '.' else name), header + root + allocation)


def main():
    record_dir, runlist_dir, lznt1_dir, index_dir = sys.argv[1:5]
    lznt1_limit = int(os.environ.get('LZNT1_MAX_LEN', '16388'))
    with tempfile.TemporaryDirectory() as scratch:
        main_image = os.path.join(scratch, 'main.img')
        small_image = os.path.join(scratch, 'small.img')
        volumes = []
        if make_image(main_image, 16, 4096):
            if not fill_mounted(main_image, fill_main):
                fill_with_ntfscp(main_image, scratch)
            volumes.append(Volume(main_image))
        if make_image(small_image, 2, 512) and fill_mounted(small_image, fill_small_clusters):
            volumes.append(Volume(small_image))
        for volume in volumes:
            record_seeds(volume, record_dir)
            index_seeds(volume, index_dir, 32768)
        runlist_seeds(volumes, runlist_dir)
        lznt1_seeds(volumes, lznt1_dir, lznt1_limit)
        hand_made_lznt1(lznt1_dir)
    for folder in (record_dir, runlist_dir, lznt1_dir, index_dir):
        print('%s: %d seeds' % (folder, len(os.listdir(folder))))


if __name__ == '__main__':
    main()
