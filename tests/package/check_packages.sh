#!/usr/bin/env bash
# Checks the made packages: the validators pass, each package holds exactly the installed files,
# and the package fields (name, version, release, epoch, computed dependencies) are right.
#
#   check_packages.sh DEB RPM
set -euo pipefail
deb=$1
rpm=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

id=com.ombrel.quillora.school
installed=(
  /usr/bin/quillora-school
  /usr/share/applications/$id.desktop
  /usr/share/icons/hicolor/128x128/apps/$id.png
  /usr/share/icons/hicolor/128x128@2/apps/$id.png
  /usr/share/icons/hicolor/32x32/apps/$id.png
  /usr/share/metainfo/$id.metainfo.xml
)
debian_docs=(/usr/share/doc/quillora-school/changelog.Debian.gz /usr/share/doc/quillora-school/copyright)

# File lists: files only (folders come with them).
printf '%s\n' "${installed[@]}" "${debian_docs[@]}" | sort >"$scratch/want-deb"
dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./|/|' | sort >"$scratch/got-deb"
diff -u "$scratch/want-deb" "$scratch/got-deb" || fail ".deb file list"
printf '%s\n' "${installed[@]}" | sort >"$scratch/want-rpm"
rpm -qlp "$rpm" 2>/dev/null | sort >"$scratch/got-rpm"
diff -u "$scratch/want-rpm" "$scratch/got-rpm" || fail ".rpm file list"

# Package fields.
[[ $(dpkg-deb -f "$deb" Package) == quillora-school ]] || fail ".deb Package"
[[ $(dpkg-deb -f "$deb" Version) == 2.1.1-1 ]] || fail ".deb Version: $(dpkg-deb -f "$deb" Version)"
[[ $(dpkg-deb -f "$deb" Architecture) == amd64 ]] || fail ".deb Architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libsecret-1-0 libcurl4 libavahi-client3 libc6; do
  [[ $depends == *"$lib "* || $depends == *"$lib," || $depends == *"$lib" ]] || fail ".deb Depends lacks $lib: $depends"
done
fields=$(rpm -qp --qf '%{NAME} %{EPOCH} %{VERSION} %{RELEASE} %{ARCH}' "$rpm" 2>/dev/null)
[[ $fields == "quillora-school 0 2.1.1 1 x86_64" ]] || fail ".rpm fields: $fields"
requires=$(rpm -qpR "$rpm" 2>/dev/null)
for lib in libgtk-3.so.0 libwebkit2gtk-4.1.so.0 libsecret-1.so.0 libcurl.so.4; do
  grep -q "^$lib()(64bit)" <<<"$requires" || fail ".rpm Requires lacks $lib"
done

# The validators.
dpkg-deb -x "$deb" "$scratch/root"
desktop-file-validate "$scratch/root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
lintian --fail-on error "$deb" || fail "lintian reports errors"

# The desktop entry starts what the package installs and names the installed icon.
entry=$scratch/root/usr/share/applications/$id.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[[ -x "$scratch/root/usr/bin/${exec_line%% *}" ]] || fail "Exec=$exec_line is not the installed program"
[[ $(sed -n 's/^Icon=//p' "$entry") == "$id" ]] || fail "Icon is not the application identifier"
for icon in "32x32 32 x 32" "128x128 128 x 128" "128x128@2 256 x 256"; do
  read -r folder w x h <<<"$icon"
  file "$scratch/root/usr/share/icons/hicolor/$folder/apps/$id.png" | grep -q "PNG image data, $w $x $h, 8-bit/color RGBA" ||
    fail "icon $folder is not a $w px RGBA PNG"
done

((failures == 0)) || exit 1
echo "packages OK"
