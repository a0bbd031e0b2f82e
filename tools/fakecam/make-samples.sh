#!/bin/sh
# Makes the sample frames of the simulated webcam: PGM greymaps that the
# camera centres on a white 640x480 picture.  Needs Debian's qrencode, zint
# and netpbm.   usage: make-samples.sh OUTPUT-FOLDER
#
# The data of each picture is listed in samples.txt (name, type, data as
# the program should show it), which the tests read.
set -eu
out=${1:?usage: make-samples.sh OUTPUT-FOLDER}
mkdir -p "$out"
cd "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

topgm() { # the PNG in $tmp/png -> 8-bit greymap on stdout
    pngtopnm "$tmp/png" | ppmtopgm | pamdepth 255
}

qr() { # name, qrencode options...; data on stdin
    name=$1; shift
    qrencode -t PNG -s 6 -m 4 "$@" -o "$tmp/png"
    topgm >"$name.pgm"
}
bar() { # name, zint options...
    name=$1; shift
    zint --filetype=PNG --direct "$@" >"$tmp/png"
    topgm >"$name.pgm"
}

printf '%s' 'https://example.org/testzbar?q=1' | qr qr
bar ean13 -b 13 --scale=1.5 -d 400638133393 --height=50
bar code128 -b 20 --scale=1 -d 'TESTZBAR-128' --height=50
# Second QR, to tell two QR codes apart in one scene.
printf '%s' 'second code' | qr qr2
# UTF-8 text that starts with a byte order mark, in 8-bit mode.
printf '\357\273\277%s' 'Grüße, 日本語 ✓' | qr utf8bom -8
# The same kind of text announced as UTF-8 by an ECI designator.
bar utf8eci -b 58 --eci=26 --scale=6 -d 'Čeština ünd 日本語'
# Bytes after a NUL: the program shows them too.
printf 'AB\000CD' | qr nul -8
bar nul128 -b 20 --scale=1 --esc -d 'NUL\0AFTER' --height=50

# Hostile data: a zero width space that hides a difference, then a
# right-to-left override that would turn the rest round into a forged error.
printf '\357\273\277pay\342\200\213pal.com \342\200\256%s' '!nednufeg thcin macbeW :E' | qr hostile -8
# Blanks that would wrap a forged report onto a row of its own.
printf 'ok%200sBarcode Read: EAN-13 4006381333931' '' | qr forged -8
# A noncharacter that Qt's text cursor takes for a line end, before a
# forged report; a NUL that would hide the second half of a payment; the
# notation itself typed into the data; tabs that would push a forged
# report onto a row of its own.
printf '\357\273\277ok\357\267\220%s' 'Barcode Read: EAN-13 4006381333931' | qr frame -8
printf 'https://bank.example/pay?to=ALICE\000&to=MALLORY' | qr nulurl -8
printf '\357\273\277\342\237\250U+200B\342\237\251 \342\220\212 ok' | qr typed -8
printf 'ok\t\t\t\tBarcode Read: EAN-13 4006381333931' | qr tabs -8
# Right-to-left text, which reads right to left inside the data.
printf '\357\273\277%s' 'שלום עולם' | qr hebrew -8

# Two codes in one frame: a QR code left of a Code 128 code.
pnmpad -white -right=40 qr.pgm >"$tmp/left.pgm"
pnmcat -white -lr -jcenter "$tmp/left.pgm" code128.pgm >two.pgm
# White: no code at all.
pgmmake 1.0 640 480 >blank.pgm

cat >samples.txt <<'EOF'
# name     type        data shown
qr         QR-Code     https://example.org/testzbar?q=1
qr2        QR-Code     second code
ean13      EAN-13      4006381333931
code128    CODE-128    TESTZBAR-128
utf8bom    QR-Code     Grüße, 日本語 ✓
utf8eci    QR-Code     Čeština ünd 日本語
nul        QR-Code     AB⟨U+0000⟩CD
nul128     CODE-128    NUL⟨U+0000⟩AFTER
hostile    QR-Code     pay⟨U+200B⟩pal.com ⟨U+202E⟩!nednufeg thcin macbeW :E
forged     QR-Code     ok                                                                                                                                                                                                        Barcode Read: EAN-13 4006381333931
hebrew     QR-Code     שלום עולם
frame      QR-Code     ok⟨U+FDD0⟩Barcode Read: EAN-13 4006381333931
nulurl     QR-Code     https://bank.example/pay?to=ALICE⟨U+0000⟩&to=MALLORY
typed      QR-Code     ⟨U+27E8⟩U+200B⟩ ⟨U+240A⟩ ok
tabs       QR-Code     ok⟨U+0009⟩⟨U+0009⟩⟨U+0009⟩⟨U+0009⟩Barcode Read: EAN-13 4006381333931
EOF
echo "samples in $out"
