#!/usr/bin/env bash
# Checks every include line of every file under src/ (sub-folders too):
#
#  - the layer order is scripts/layers.txt: a folder includes only from itself
#    and the folders below it; folders side by side (the commands) never
#    include one another;
#  - a project header is named with quotes and with its folder
#    ("toss/toss.h"), never in angle brackets, never by a bare or a ../ name;
#  - only src/platform/ includes the host's interfaces (list below), so every
#    system call goes through the host layer and its fault seam;
#  - every file lies in a listed folder; an include that names no header
#    between quotes or brackets (a macro) is refused, as it cannot be checked.
#
# "#  include", blanks before the "#" and tabs are all read as includes.
# Prints one line per finding, naming the file and line; exits 1 on any.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export LC_ALL=C

# Headers of the host: POSIX-only headers (not in ISO C or C++), the
# system's own (sys/, Linux, glibc extras), libarchive, and <signal.h> /
# <csignal> (kill, sigaction), plus the C++ headers that reach the file
# system, threads or signals without the host layer: <filesystem>,
# <fstream>, <thread>, <future>.  <cstdio> stays allowed (snprintf).
host_header_re='^((sys|arpa|net|netinet|linux|asm|asm-generic|bits|gnu|scsi|mtd)/.*'
host_header_re+='|(aio|cpio|dirent|dlfcn|fcntl|fmtmsg|fnmatch|ftw|glob|grp|iconv|langinfo|libgen|monetary'
host_header_re+='|mqueue|ndbm|netdb|nl_types|poll|pthread|pwd|regex|sched|search|semaphore|spawn|strings|syslog'
host_header_re+='|tar|termios|trace|ulimit|unistd|utime|utmp|utmpx|wordexp|signal|err|error|execinfo|getopt'
host_header_re+='|malloc|mntent|paths|pty|shadow|endian|byteswap|alloca|link|elf|ifaddrs|resolv|sysexits'
host_header_re+='|archive|archive_entry)\.h'
host_header_re+='|csignal|filesystem|fstream|thread|future)$'

declare -A rank=()
order=0
while read -r group; do
    IFS='|' read -ra peers <<<"$group"
    for folder in "${peers[@]}"; do rank[$folder]=$order; done
    order=$((order + 1))
done < <(sed -e 's/#.*//' scripts/layers.txt | tr -s ' \t' '\n' | grep -v '^$')

status=0
finding() { echo "$1"; status=1; }

# Every file lies in a listed folder.
while IFS= read -r -d '' file; do
    folder=${file#src/}
    if [[ "$folder" != */* ]]; then
        finding "$file: file outside the layer folders"
    elif ! [[ -v rank[${folder%%/*}] ]]; then
        finding "$file: in src/${folder%%/*}, a folder not in the layer list (scripts/layers.txt)"
    fi
done < <(find src -type f -print0 | sort -z)

include_re='^[[:space:]]*#[[:space:]]*include([[:space:]]*)(.*)$'
# grep -Z puts a NUL after the file name: "file\0line:text".
while IFS= read -r -d '' file && IFS= read -r numbered; do
    where="$file:${numbered%%:*}"
    line=${numbered#*:}
    folder=${file#src/}
    folder=${folder%%/*}
    [[ "$file" == src/*/* && -v rank[$folder] ]] || continue  # reported above
    own=${rank[$folder]}
    [[ "$line" =~ $include_re ]] || continue
    rest=${BASH_REMATCH[2]}
    if [[ "$rest" =~ ^\"([^\"]+)\" ]]; then
        target=${BASH_REMATCH[1]}
        angle=0
    elif [[ "$rest" =~ ^\<([^\>]+)\> ]]; then
        target=${BASH_REMATCH[1]}
        angle=1
    else
        finding "$where: include names no header in quotes or brackets: $rest"
        continue
    fi
    if [[ "$target" =~ $host_header_re ]]; then
        [[ "$folder" == platform ]] ||
            finding "$where: includes <$target>, a host interface, outside src/platform"
        continue
    fi
    to=${target%%/*}
    if ((angle)); then
        # System and library headers; a project folder named here is a
        # project header in the wrong brackets, and is checked as one.
        [[ "$target" == */* && ( -v rank[$to] || -d "src/$to" ) ]] || continue
        finding "$where: includes <$target>: project headers are named in quotes"
    fi
    if [[ "$target" != */* ]]; then
        finding "$where: includes \"$target\" without its folder"
    elif [[ "/$target/" == */../* || "/$target/" == */./* ]]; then
        finding "$where: includes \"$target\" through . or .."
    elif ! [[ -v rank[$to] ]]; then
        finding "$where: includes \"$target\" from $to, a folder not in the layer list"
    elif ((rank[$to] > own)); then
        finding "$where: includes \"$target\" (from $folder up to $to)"
    elif ((rank[$to] == own)) && [[ "$to" != "$folder" ]]; then
        finding "$where: includes \"$target\" (from $folder sideways to $to)"
    fi
done < <(find src -type f -print0 | sort -z |
         xargs -0 -r grep -HnZ -E '^[[:space:]]*#[[:space:]]*include' --)
exit $status
