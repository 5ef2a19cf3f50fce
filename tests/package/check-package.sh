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

echo "== unpacked tree"
root=$work/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/org.example.Avtoreestr.desktop" \
    || fail "desktop-file-validate refuses the desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.example.Avtoreestr.metainfo.xml" \
    || fail "appstreamcli refuses the metainfo"
for page in avtoreestr avtoreestr-db; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page: $warnings"
done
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
