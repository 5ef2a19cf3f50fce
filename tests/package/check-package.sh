#!/usr/bin/env bash
# Checks a built Debian package the way an administrator's tools would:
# lintian, the file list, the desktop entry and metainfo validators, and the
# programs run from an unpacked tree (never installed into this system).
set -euo pipefail
deb=$(realpath "$1")
fail() { echo "check-package: $*" >&2; exit 1; }
[ -f "$deb" ] || fail "no package at $1"
work=$(mktemp -d /tmp/avtoreestr-pkgcheck.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "== lintian"
# Errors fail the check; warnings and notes are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

echo "== contents"
dpkg-deb --contents "$deb" | awk '{print $6}' >"$work/contents"
want=(
    ./usr/bin/avtoreestr
    ./usr/bin/avtoreestr-db
    ./usr/lib/avtoreestr/plugins/libavtoreestr-postgresql.so
    ./usr/share/applications/org.example.Avtoreestr.desktop
    ./usr/share/metainfo/org.example.Avtoreestr.metainfo.xml
    ./usr/share/icons/hicolor/scalable/apps/avtoreestr.svg
    ./usr/share/man/man1/avtoreestr.1.gz
    ./usr/share/man/man1/avtoreestr-db.1.gz
    ./usr/share/man/ru/man1/avtoreestr.1.gz
    ./usr/share/doc/avtoreestr/README.md.gz
    ./usr/share/doc/avtoreestr/copyright
    ./usr/share/doc/avtoreestr/changelog.gz
)
for s in 16 24 32 48 64 128 256; do want+=("./usr/share/icons/hicolor/${s}x${s}/apps/avtoreestr.png"); done
for f in ${AV_PACKAGE_EXTRA_FILES:-}; do want+=("$f"); done
for f in "${want[@]}"; do
    grep -qxF "$f" "$work/contents" || fail "the package lacks $f"
done

echo "== control"
[ "$(dpkg-deb -f "$deb" Package)" = avtoreestr ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Section)" = database ] || fail "wrong section"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libsqlite3 libqt6widgets6 libc6; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# What the program loads at run time is not a library dpkg-shlibdeps sees:
# an install without recommends must still bring it. Each file is looked
# up on this system, and its package must be among what Depends pulls in.
echo "== run-time files an install without recommends brings"
pulled=$work/pulled
depnames=$(sed -E 's/\([^)]*\)//g; s/\|/,/g' <<<"$depends" | tr ',' '\n' | awk 'NF {print $1}' | sed 's/:any$//')
# shellcheck disable=SC2086
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances $depnames 2>/dev/null | grep -v '^ ' | sed 's/:.*//' | sort -u >"$pulled"
qtplugins=$(qtpaths6 --plugin-dir 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
qttranslations=$(qtpaths6 --query QT_INSTALL_TRANSLATIONS 2>/dev/null || echo /usr/share/qt6/translations)
needed=("$qtplugins/platforms/libqxcb.so" "$qttranslations/qtbase_ru.qm")
# The faces the program puts in place of MS Sans Serif, Courier New and
# Monotype Corsiva.
for face in "DejaVu Sans Condensed" "Courier New" "Z003"; do
    needed+=("$(fc-match -f '%{file}' "$face")")
done
for f in "${needed[@]}"; do
    owner=$(dpkg -S "$(readlink -f "$f")" 2>/dev/null | head -n 1 | cut -d: -f1 || true)
    [ -n "$owner" ] || fail "no package on this system holds $f"
    grep -qxF "$owner" "$pulled" || fail "$f comes with $owner, which Depends does not bring: $depends"
done

echo "== unpacked tree"
root=$work/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/org.example.Avtoreestr.desktop" \
    || fail "desktop-file-validate refuses the desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.example.Avtoreestr.metainfo.xml" \
    || fail "appstreamcli refuses the metainfo"
for page in man1/avtoreestr man1/avtoreestr-db ru/man1/avtoreestr; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page: $warnings"
done
ru=$(LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8 MANPATH="$root/usr/share/man" man -w avtoreestr 2>/dev/null || true)
en=$(LC_ALL=C.UTF-8 LANG=C.UTF-8 MANPATH="$root/usr/share/man" man -w avtoreestr 2>/dev/null || true)
[ "$ru" = "$root/usr/share/man/ru/man1/avtoreestr.1.gz" ] || fail "man under ru_RU finds '$ru'"
[ "$en" = "$root/usr/share/man/man1/avtoreestr.1.gz" ] || fail "man under C finds '$en'"
LC_ALL=ru_RU.UTF-8 MANPATH="$root/usr/share/man" MANWIDTH=80 man avtoreestr 2>/dev/null | grep -q "Ctrl+Tab" \
    || fail "the Russian manual does not say how to leave the grid"
zcat "$root/usr/share/doc/avtoreestr/README.md.gz" | grep -q "init --server" \
    || fail "the installed README lacks the server set-up"
version=$("$root/usr/bin/avtoreestr-db" --version)
[ "$version" = "avtoreestr-db $(dpkg-deb -f "$deb" Version)" ] || fail "--version says '$version'"
# Only the PostgreSQL provider's plugin needs libpq; the unpacked tool finds
# the plugin beside it and reaches libpq through it.
for prog in avtoreestr avtoreestr-db; do
    ! readelf --dynamic "$root/usr/bin/$prog" | grep -q 'NEEDED.*libpq' || fail "$prog needs libpq"
done
readelf --dynamic "$root/usr/lib/avtoreestr/plugins/libavtoreestr-postgresql.so" | grep -q 'NEEDED.*libpq' \
    || fail "the PostgreSQL plugin does not need libpq"
grep -q libpq5 <<<"$depends" || fail "Depends lacks libpq5: $depends"
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
pg=$("$root/usr/bin/avtoreestr-db" check --server "host=$work/no-server dbname=avto" 2>&1 || true)
grep -q "Cannot connect to the database server" <<<"$pg" || fail "the PostgreSQL provider did not load: $pg"
"$root/usr/bin/avtoreestr-db" init || fail "init from the unpacked tree failed"
"$root/usr/bin/avtoreestr-db" check >"$work/check.txt" || { cat "$work/check.txt"; fail "check failed"; }
grep -qx "No shortfall." "$work/check.txt" || fail "check did not end with 'No shortfall.'"
echo "The package $(basename "$deb") passes."
