#!/usr/bin/env bash
# Makes the demo drives: an installation of both simulators on drive C among
# a few other folders, and the two update disks for floppy drive A.
#   make-demo.sh [--images] [--zip] BUILD_DIR OUT_DIR
# The update disks are folders OUT_DIR/disk1 and disk2; --images also makes
# them as 1.44 M floppy images (disk1.img, disk2.img), --zip as archives
# (disk1.zip, disk2.zip). SQCLEAR and GOPATCH name the programs put on
# disk 1 when they are not in BUILD_DIR (an installed demo).
set -eu
images=0
zips=0
while [ $# -gt 0 ]; do
  case $1 in
    --images) images=1; shift ;;
    --zip) zips=1; shift ;;
    --) shift; break ;;
    -?*) echo "make-demo: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 2 ]; then
  echo "usage: make-demo.sh [--images] [--zip] BUILD_DIR OUT_DIR" >&2
  exit 2
fi
build=$1
out=$2
sqclear=${SQCLEAR:-$build/sqclear/sqclear}
gopatch=${GOPATCH:-$build/tools/gopatch}
rm -rf "$out"
mkdir -p "$out"
c="$out/c"
inst="$c/GAMES/SIM"
d1="$out/disk1"
d2="$out/disk2"

crlf() { printf '%s\r\n' "$@"; }

# Drive C: some ordinary folders, searched before the installation is found.
mkdir -p "$c/DOS" "$c/UTILS/Archive Tools" "$c/GAMES/Other Games" "$c/WINDOWS/SYSTEM"
crlf "@ECHO OFF" "PATH C:\\DOS" > "$c/AUTOEXEC.BAT"
crlf "FILES=30" "BUFFERS=20" > "$c/CONFIG.SYS"

# The installation: both products, the version files, the add-on map, and
# squadron and scratch data for the purge.
mkdir -p "$inst/WPNSDATA" "$inst/MUSIC"
: > "$inst/WINGVAR"
crlf "Veltra 3.0 program" > "$inst/VELTRA3.EXE"
crlf "Korvix 1.0 program" > "$inst/KORVIX.EXE"
crlf "Dunmarrow add-on map" > "$inst/KESSA.MAP"
crlf "weapons table 3.0" > "$inst/WPNSDATA/WPNSTABL.DAT"
crlf "music" > "$inst/MUSIC/A.MID"
crlf "settings kept by the update" > "$inst/VELTRA.CFG"
for f in ACES.SQJ WOLFPACK.SQU HAWKS.SQQ CAMP1.CAJ CAMP2.CAM WAR1.WAJ \
         DUMP1.TMP BUFF.TMP THEATER.BIN OCCUPY.MAP GLOBAL.AMO LOCAL.AMO SQUAD1.SHP; do
  crlf "old squadron data" > "$inst/$f"
done

# Update disk 1: the patch tool, the purge tool, the readme, the first patches.
mkdir -p "$d1" "$d2"
# The tools as a release ships them: without their debugging information,
# which alone would fill several floppies.
tool() {
  if ! command -v objcopy > /dev/null || ! objcopy --strip-all "$1" "$2" 2> /dev/null; then
    cp "$1" "$2"
  fi
  chmod +x "$2"
}
tool "$gopatch" "$d1/GOPATCH.EXE"
tool "$sqclear" "$d1/SQCLEAR.EXE"
{
  crlf "Veltra 3.03 / Korvix 1.02 update" ""
  crlf "This update brings Veltra to version 3.03 and Korvix to version 1.02."
  crlf "It deletes your old squadrons and scratch data before it patches:"
  crlf "finish any campaigns in progress before you run it." ""
  crlf "Start SIMPATCH from update disk 1. It searches drive C for your"
  crlf "installation; you may also type the path or search another drive."
  crlf "Insert update disk 2 when you are asked for it." ""
  crlf "What changes:"
  crlf "  - weapons tables for the new aircraft"
  crlf "  - mission files for the Dunmarrow campaign"
  crlf "  - corrected reports and debriefings"
  crlf "  - Korvix: new quick-start missions" ""
  crlf "Your configuration files are kept."
} > "$d1/README.TXT"

patch() {  # disk name output...
  local file=$1/$2; shift 2
  crlf "; stand-in patch $(basename "$file")" > "$file"
  for o in "$@"; do crlf "APPEND $o patched by $(basename "$file")" >> "$file"; done
}
patch "$d1" PATCHWPN.RTP WPNS1154.DAT WPNSTABL.DAT
patch "$d1" EPATCH.RTP DNMSTMP VELTRA3.EXE
patch "$d1" CHECKDNM.RTP DNMSTMP
patch "$d1" REPORT1.RTP REPORT.DAT
patch "$d1" REPORT0.RTP REPORT.DAT
patch "$d1" OSTR5B.RTP MISSION8.QJC
# Update disk 2.
patch "$d2" OSTRPAT5.RTP MISSION8.JXQ
patch "$d2" 303WPN.RTP WPNS0732.DAT WPNSTABL.DAT
patch "$d2" 303PATCH.RTP DRASE.BIN VELTRA3.EXE
patch "$d2" Q102PAT.RTP CORRAN.QSM KORVIX.EXE
patch "$d2" OSTRPAT6.RTP MISSION8.QXJ

# What a 1.44 M floppy holds: 2847 clusters of 512 bytes and 224 entries
# in its root folder (mkfs.fat's FAT12 layout of 2880 sectors).
fits() {
  local clusters=0 entries=0 f size
  for f in "$1"/*; do
    size=$(stat -c %s "$f")
    clusters=$((clusters + (size + 511) / 512))
    entries=$((entries + 1))
  done
  if [ $clusters -gt 2847 ] || [ $entries -gt 224 ]; then
    echo "make-demo: $(basename "$1") needs $clusters clusters of the 2847 a 1.44 M floppy has" >&2
    return 1
  fi
}
fit=1
fits "$d1" || fit=0
fits "$d2" || fit=0

if [ $images = 1 ]; then
  [ $fit = 1 ] || exit 1
  for n in 1 2; do
    img="$out/disk$n.img"
    mkfs.fat -C -F 12 -n "UPDATE $n" -i "1991000$n" "$img" 1440 > /dev/null
    # -m keeps the files' times.
    MTOOLS_SKIP_CHECK=1 mcopy -m -i "$img" "$out/disk$n"/* ::/
  done
fi
if [ $zips = 1 ]; then
  for n in 1 2; do
    rm -f "$out/disk$n.zip"
    (cd "$out/disk$n" && zip -q -X "../disk$n.zip" ./*)
  done
fi
echo "demo drives in $out: C = $c, A = $d1 then $d2"
[ $images = 0 ] || echo "  as floppy images: $out/disk1.img then $out/disk2.img"
[ $zips = 0 ] || echo "  as archives: $out/disk1.zip then $out/disk2.zip"
