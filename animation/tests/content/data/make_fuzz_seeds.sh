#!/bin/sh
# Regenerates the fuzz seeds of the content parser with the demo content writer:
# make_fuzz_seeds.sh PATH/TO/vzcontent
set -e
here=$(dirname "$0")/fuzz_seeds
mkdir -p "$here"
for form in plain compressed own owncompressed zip image wideimage timeline builtins; do
  "$1" make "$here/demo-$form.bin" "$form" >/dev/null
done
