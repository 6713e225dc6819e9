#!/usr/bin/env bash
# Seeds of the whole-pipeline fuzz target: small sources made by the tools, behind the
# target's 1-byte header (bit 1: the source uses partition tables): a FAT12 floppy, a
# disk with a FAT16 partition, the first 4 MiB of a FAT32 volume and an NTFS volume,
# each holding a few files (a picture among them when ImageMagick is there) and, on
# FAT, a deleted one.
#   make_pipeline_seeds.sh CORPUS_FOLDER
set -euo pipefail
corpus=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
export MTOOLS_SKIP_CHECK=1
export PATH="$PATH:/usr/sbin:/sbin"

mkdir -p files/SUB
seq 1 3000 > files/NUMBERS.TXT
echo 'a file with a long name' > 'files/SUB/A long name.txt'
head -c 20000 /dev/urandom > files/GONE.BIN
if command -v convert >/dev/null; then convert rose: files/ROSE.JPG; fi

# Copies the files into the FAT volume at the byte offset, then deletes one.
fill() {
  mcopy -s -i "$1@@$2" files/* ::/ >/dev/null
  mdel -i "$1@@$2" ::/GONE.BIN
}

mkfs.vfat -C -F 12 fat12.img 1440 >/dev/null
fill fat12.img 0
{ printf '\x00'; cat fat12.img; } > "$corpus/fat12"

truncate -s 4M fat16.img
echo 'start=63, type=6' | sfdisk -q fat16.img
mkfs.vfat -F 16 -s 1 --offset 63 fat16.img 4064 >/dev/null
fill fat16.img 32256
{ printf '\x01'; cat fat16.img; } > "$corpus/fat16-disk"

truncate -s 34M fat32.img
mkfs.vfat -F 32 -s 1 fat32.img >/dev/null
fill fat32.img 0
{ printf '\x00'; head -c 4M fat32.img; } > "$corpus/fat32-start"

if command -v mkntfs >/dev/null && command -v ntfscp >/dev/null; then
  truncate -s 4M ntfs.img
  mkntfs -q -F -Q -s 512 -c 4096 ntfs.img >/dev/null 2>&1
  for f in files/NUMBERS.TXT files/ROSE.JPG; do
    if [[ -f "$f" ]]; then ntfscp -q ntfs.img "$f" "$(basename "$f")"; fi
  done
  { printf '\x00'; cat ntfs.img; } > "$corpus/ntfs"
fi
