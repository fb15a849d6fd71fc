#!/bin/bash
# Spreads the conversion of a large folder of pictures over many machines with GNU parallel:
# each picture is copied to a machine (rsync over ssh), converted there by velmora-convert, and its
# target copied back into TARGET_DIR at the same relative path; the copies on the machine are then
# removed. There is no scheduler of ours: GNU parallel hands the next picture to whichever machine
# has a free slot.
#
#   scripts/convert-across-machines.sh --sshloginfile hosts SOURCE_DIR TARGET_DIR FORMAT [OPTIONS...]
#
#   --sshloginfile FILE  the machines, one per line as GNU parallel reads them ("8/user@host",
#                        ":" for this one); also -S LOGINS (comma-separated, ":" for this one)
#   --replace-extension  photo.bmp becomes photo.png instead of photo.bmp.png
#   --program PATH       velmora-convert on the machines (default: velmora-convert in PATH)
#   -j N                 conversions at once on each machine (default: one per core)
#   FORMAT               jpg, bmp, tif or png; OPTIONS go to velmora-convert (--quality 90, ...)
#
# Every machine needs velmora-convert, rsync and ssh access without a password prompt. Pictures
# and targets stay at the same paths relative to the folder holding SOURCE_DIR and TARGET_DIR,
# placed under the login folder on a machine and removed there afterwards (--cleanup), so a
# machine must not share this machine's files at that place (a common NFS home with the pictures
# under it): the cleanup would remove them. The exit status is GNU parallel's: 0 when every
# picture was converted, else the number that failed.
set -euo pipefail

usage() {
    sed -n '/^#   scripts/,/^# Every/p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

logins=()
jobs=()
program=velmora-convert
replace=0
while [[ $# -gt 0 ]]; do
    case $1 in
        --sshloginfile | --slf) logins+=(--sshloginfile "$2"); shift 2 ;;
        -S | --sshlogin) logins+=(--sshlogin "$2"); shift 2 ;;
        --replace-extension) replace=1; shift ;;
        --program) program=$2; shift 2 ;;
        -j) jobs=(-j "$2"); shift 2 ;;
        -h | --help) usage ;;
        *) break ;;
    esac
done
[[ $# -ge 3 && ${#logins[@]} -gt 0 ]] || usage
source_dir=$1
target_dir=$2
format=$3
shift 3
case ${format,,} in
    jpg | jpeg | jpe) extension=jpg ;;
    bmp) extension=bmp ;;
    tif | tiff) extension=tif ;;
    png) extension=png ;;
    *) echo "convert-across-machines: unknown format '$format'" >&2; exit 2 ;;
esac
command -v parallel > /dev/null || { echo "convert-across-machines: GNU parallel is not installed" >&2; exit 2; }

mkdir -p "$target_dir"
source_abs=$(realpath "$source_dir")
target_abs=$(realpath "$target_dir")
# Jobs run from the folder holding both (here) and from the login folder (on a machine), with the
# same relative paths on both sides: rsync puts a picture at that path there, and the target comes
# back from it to here.
common=$source_abs
while [[ $target_abs != "$common" && $target_abs != "$common"/* ]]; do common=$(dirname "$common"); done
relative() {
    local path=${1#"$common"}
    path=${path#/}
    printf '%s' "${path:-.}"
}
source_rel=$(relative "$source_abs")
target_rel=$(relative "$target_abs")
cd "$common"

# Each picture and its target, as two NUL-separated lists read side by side.
lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT
while IFS= read -r -d '' picture; do
    inside=${picture#"$source_rel"/}
    [[ $replace -eq 1 ]] && inside=${inside%.*}
    printf '%s\0' "$picture" >> "$lists/sources"
    printf '%s\0' "$target_rel/$inside.$extension" >> "$lists/targets"
done < <(find "$source_rel" -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.jpe' -o -iname '*.bmp' \
    -o -iname '*.tif' -o -iname '*.tiff' -o -iname '*.png' -o -iname '*.pcx' -o -iname '*.pcd' \) \
    -not -path "$target_rel/*" -print0 | sort -z)
[[ -s $lists/sources ]] || exit 0

printf -v options ' %q' "$@"
[[ $# -gt 0 ]] || options=
printf -v quoted_program '%q' "$program"
# {1} is the picture and {2} its target, quoted by GNU parallel itself; {2//} the target's folder.
parallel -0 --link "${logins[@]}" "${jobs[@]}" --transferfile {1} --return {2} --cleanup --halt never \
    "mkdir -p {2//} && $quoted_program -q {1} --to $extension -o {2}$options" \
    :::: "$lists/sources" ::::+ "$lists/targets"
