#!/usr/bin/env bash
# Usage: package.sh [--no-build] [--out DIR]
#
# Builds the Debian package delivery-note-import from the build tree
# (build/ or $BUILD_DIR; Project1 is built first unless --no-build) into
# dist/ (or DIR) and prints the package's path last. Made with dpkg-deb from
# a staged tree:
#   /usr/lib/delivery-note-import/Project1    the program (stripped)
#   /usr/lib/delivery-note-import/ip.txt      link to /etc/delivery-note-import/ip.txt:
#                                             the program reads ip.txt in its own folder
#   /usr/bin/Project1                         wrapper: settings of .../environment,
#                                             the journal in the user's state folder
#   /usr/sbin/delivery-note-import-setup      link to the set-up script
#   /usr/share/delivery-note-import/          the set-up script, its helpers, db/*.sql
#   /etc/delivery-note-import/                ip.txt, environment (conffiles), watch/
#   /lib/systemd/system/delivery-note-import-watch@.service
#   desktop entry, icon, manual pages, README, copyright, changelog
# The dependencies are those of the program's libraries (dpkg-shlibdeps)
# and the Firebird engine and tools that it and the set-up use.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build}
out=$repo/dist
do_build=1
while [[ $# -gt 0 ]]; do
    case $1 in
        --no-build) do_build=0; shift ;;
        --out) [[ $# -ge 2 ]] || { echo "usage: $0 [--no-build] [--out DIR]" >&2; exit 2; }; out=$2; shift 2 ;;
        *) echo "usage: $0 [--no-build] [--out DIR]" >&2; exit 2 ;;
    esac
done

if (( do_build )); then
    if [[ -f $build/build.ninja ]]; then
        cmake --build "$build" --target Project1 -- -j2 >&2
    else
        bash "$repo/scripts/build.sh" >&2
    fi
fi
program=$build/bin/Project1
[[ -x $program ]] || { echo "$0: no $program (build first)" >&2; exit 1; }

name=delivery-note-import
version=$(<"$repo/packaging/VERSION")
arch=$(dpkg --print-architecture)
pkgfiles=$repo/packaging

stage=$(mktemp -d "${TMPDIR:-/tmp}/package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
root=$stage/root
umask 022

install -d "$root/DEBIAN" "$root/usr/bin" "$root/usr/sbin" "$root/usr/lib/$name" \
    "$root/usr/share/$name/scripts" "$root/usr/share/$name/db" \
    "$root/usr/share/applications" "$root/usr/share/icons/hicolor/scalable/apps" \
    "$root/usr/share/man/man1" "$root/usr/share/man/man8" "$root/usr/share/doc/$name/examples" \
    "$root/etc/$name/watch" "$root/lib/systemd/system"

install -m 0755 "$program" "$root/usr/lib/$name/Project1"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/lib/$name/Project1"
ln -s "/etc/$name/ip.txt" "$root/usr/lib/$name/ip.txt"
install -m 0755 "$pkgfiles/Project1" "$root/usr/bin/Project1"

install -m 0755 "$repo/scripts/setup.sh" "$root/usr/share/$name/scripts/setup.sh"
install -m 0755 "$repo/scripts/create-db.sh" "$repo/scripts/firebird-root.sh" "$root/usr/share/$name/scripts/"
install -m 0644 "$repo/db/local.sql" "$repo/db/second.sql" "$root/usr/share/$name/db/"
ln -s "../share/$name/scripts/setup.sh" "$root/usr/sbin/$name-setup"

install -m 0644 "$pkgfiles/ip.txt" "$pkgfiles/environment" "$root/etc/$name/"
install -m 0644 "$pkgfiles/$name-watch@.service" "$root/lib/systemd/system/"
install -m 0644 "$pkgfiles/$name.desktop" "$root/usr/share/applications/"
install -m 0644 "$pkgfiles/$name.svg" "$root/usr/share/icons/hicolor/scalable/apps/"
gzip -9n -c "$pkgfiles/Project1.1" > "$root/usr/share/man/man1/Project1.1.gz"
gzip -9n -c "$pkgfiles/$name-setup.8" > "$root/usr/share/man/man8/$name-setup.8.gz"
install -m 0644 "$pkgfiles/copyright" "$root/usr/share/doc/$name/copyright"
sed "s/@VERSION@/$version/" "$pkgfiles/changelog" | gzip -9n > "$root/usr/share/doc/$name/changelog.gz"
gzip -9n -c "$repo/README.md" > "$root/usr/share/doc/$name/README.md.gz"
install -m 0644 "$pkgfiles/watch.env" "$root/usr/share/doc/$name/examples/watch.env"

install -m 0755 "$pkgfiles/postinst" "$pkgfiles/postrm" "$root/DEBIAN/"
printf '/etc/%s/ip.txt\n/etc/%s/environment\n' "$name" "$name" > "$root/DEBIAN/conffiles"
chmod 0644 "$root/DEBIAN/conffiles"

# The shared libraries' packages; dpkg-shlibdeps wants a debian/control.
mkdir -p "$stage/src/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" > "$stage/src/debian/control"
shlibs=$(cd "$stage/src" && dpkg-shlibdeps -O "$root/usr/lib/$name/Project1" 2>/dev/null \
    | sed -n 's/^shlibs:Depends=//p')
[[ -n $shlibs ]] || { echo "$0: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

(cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z \
    | xargs -0 md5sum > DEBIAN/md5sums)
chmod 0644 "$root/DEBIAN/md5sums"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@SHLIBS@/$shlibs/" \
    "$pkgfiles/control" > "$root/DEBIAN/control"

mkdir -p "$out"
deb=$(cd "$out" && pwd)/${name}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >&2
echo "$deb"
