#!/bin/sh
# Makes the seeds that sit at the size limits, too large to keep in the tree.
#   make_large_seeds.sh TARGET OUT_DIR
set -eu
target=$1 out=$2

zeros() { head -c "$1" /dev/zero; }

case "$target" in
  camera_database)
    # The largest database accepted (1,900,543 bytes) and the smallest refused.
    zeros 1900543 > "$out/limit-minus-1.sr"
    zeros 1900544 > "$out/limit.sr"
    ;;
  voice_file)
    # One clip of 2,097,151 bytes (accepted), one of 2,097,152 (refused).
    { printf '\232\001\377\377\037\000'; zeros 2097151; } > "$out/sum-limit-minus-1.bin"
    { printf '\232\001\000\000\040\000'; zeros 2097152; } > "$out/sum-limit.bin"
    ;;
esac
