#!/usr/bin/env bash
# Seeds of the saved-scan fuzz target: scans that recover_bench saves of a FAT12
# floppy (a few files, one deleted) and of an NTFS volume, a picture after each for
# the content scanner, taken out of their container and laid out as the target reads
# its input: the image's length (4 bytes, little-endian), the image, then the volume
# as the source.
#   make_saved_scan_seeds.sh CORPUS_FOLDER RECOVER_BENCH
set -euo pipefail
corpus=$(cd "$1" && pwd)
bench=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
export MTOOLS_SKIP_CHECK=1
export PATH="$PATH:/usr/sbin:/sbin"

mkdir -p files/SUB
echo hello > files/HELLO.TXT
seq 1 3000 > files/SUB/NUMBERS.TXT
echo gone > files/GONE.TXT
mkfs.vfat -C -F 12 fat.img 1440 >/dev/null
mcopy -s -i fat.img files/* ::/ >/dev/null
mdel -i fat.img ::/GONE.TXT
volumes=(fat)
if command -v mkntfs >/dev/null; then
  truncate -s 2M ntfs.img
  mkntfs -q -F -Q ntfs.img >/dev/null 2>&1 && volumes+=(ntfs)
fi
if command -v convert >/dev/null; then convert rose: rose.jpg; fi

for volume in "${volumes[@]}"; do
  if [[ -f rose.jpg ]]; then
    truncate -s %512 "$volume.img"
    cat rose.jpg >> "$volume.img"
  fi
  # The picture runs to the end of the source, so the recovery may report it as not
  # written whole; the scan was saved all the same.
  "$bench" --save-scan "$volume.scan" "$volume.img" "out-$volume" >/dev/null 2>&1 || true
  [[ -s "$volume.scan" ]] || continue
  python3 - "$volume.scan" "$volume.img" "$corpus/$volume" <<'PY'
import struct, sys, zlib
container = bytearray(open(sys.argv[1], 'rb').read())
for i in range(len(container) - 2, -1, -1):
    container[i] ^= container[i + 1]
image = zlib.decompress(bytes(container[8:]))
with open(sys.argv[3], 'wb') as out:
    out.write(struct.pack('<I', len(image)) + image + open(sys.argv[2], 'rb').read())
PY
done
