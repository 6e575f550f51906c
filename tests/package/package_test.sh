#!/usr/bin/env bash
# The setup program end to end: packages the build (with hundreds of asset
# files in nested folders added to its bundle, as a real application's has),
# an older and a newer version with tools/package, runs each case that
# package_tests.exe lists on a fresh Wine prefix of its own, and checks the
# packaging's refusals and the signing against throwaway certificates made
# here. Runs under tools/wine-env (for its display).
#
#   package_test.sh SOURCE_DIR BUILD_DIR [CASE...]
#
# With CASE names, runs only those cases (and no packaging or signing checks).
# Not -e: every case runs and the failures are counted.
set -uo pipefail
(($# >= 2)) || { echo "usage: package_test.sh SOURCE_DIR BUILD_DIR [CASE...]" >&2; exit 2; }
root=$1
build=$2
shift 2
only_cases=("$@")
[[ -x "$root/tools/package" && -d "$build/bundle" ]] ||
  { echo "package_test.sh: no source tree at '$root' or no build at '$build'" >&2; exit 2; }
source "$root/tools/wine-common.sh"
source "$build/package.env"

work=$(mktemp -d)
prefix=
# Also on failure or a kill: the server of a case's prefix, then everything.
cleanup() {
  [[ -n "$prefix" && -d "$prefix" ]] && WINEPREFIX=$prefix wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
failed=0
fail() { echo "FAILED: $*" >&2; failed=$((failed + 1)); }
windows_path() { local p=$1; echo "Z:${p//\//\\}"; }

# The bundles: the build's with 320 assets added; an older one whose program
# is the older build and which has a file that the newer ones no longer
# have; a newer one, the build's reshaped as an application's assets are when
# they are reorganised (a folder becomes a file, a file a folder, a name
# changes only in case, a file moves deeper), with a higher version.
cp -a "$build/bundle" "$work/bundle"
for i in $(seq 1 320); do
  dir="$work/bundle/data/flutter_assets/assets/set$((i % 8))/group$((i % 5))"
  mkdir -p "$dir"
  printf 'asset %d\n' "$i" >"$dir/image-$i.png"
done
cp -a "$build/bundle" "$work/previous-bundle"
# A name in Chinese: packaged in the "C" locale below, as on a build machine
# without LANG.
echo "icon" >"$work/bundle/data/flutter_assets/"$'\xe5\x9b\xbe\xe6\xa0\x87'.png
# A name in mixed case, in both versions: an upgrade keeps it.
echo "read me" >"$work/bundle/data/flutter_assets/README.txt"
echo "read me" >"$work/previous-bundle/data/flutter_assets/README.txt"
cp "$build/bin/previous/orvell.exe" "$work/previous-bundle/orvell.exe"
echo "older" >"$work/previous-bundle/data/flutter_assets/only-in-previous.txt"
previous_version=$PREVIOUS_VERSION
newer_version=$(awk -F'[.+]' '{ printf "%d.%d.%d+%d", $1 + 1, $2, $3, $4 }' <<<"$VERSION")

package() {
  env -u LANG -u LANGUAGE LC_ALL=C "$root/tools/package" --no-build "$@" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; echo "FAILED: tools/package $*" >&2; exit 1; }
}
package --bundle "$work/bundle" --version "$VERSION" --out "$work/current"
package --bundle "$work/previous-bundle" --version "$previous_version" --out "$work/previous"
assets=data/flutter_assets
cp -a "$work/bundle" "$work/newer-bundle"
rm -r "$work/newer-bundle/$assets/assets/set0/group0"
echo "now a file" >"$work/newer-bundle/$assets/assets/set0/group0"
rm "$work/newer-bundle/$assets/README.txt"
mkdir "$work/newer-bundle/$assets/README.txt"
echo "now in a folder" >"$work/newer-bundle/$assets/README.txt/part.txt"
mv "$work/newer-bundle/$assets/assets/set6/group1/image-6.png" "$work/newer-bundle/$assets/assets/set6/group1/IMAGE-6.PNG"
mkdir -p "$work/newer-bundle/$assets/deeper/still"
mv "$work/newer-bundle/$assets/assets/set2/group2/image-2.png" "$work/newer-bundle/$assets/deeper/still/"
package --bundle "$work/newer-bundle" --version "$newer_version" --out "$work/newer"
# A setup program whose helper stops being startable part way through (see
# tests/harness/vanishing_helper.cpp).
package --bundle "$build/bundle" --version "$VERSION" --helper "$build/bin/vanishing_helper.exe" \
  --out "$work/vanishing"

# One case of package_tests.exe on a fresh prefix; its server is ended after.
run_case() {
  local name=$1
  prefix=$work/prefix-$1
  cp -a "$build/wine/base-desktop" "$prefix"
  WINEPREFIX=$prefix \
    ORVELL_SETUP=$(windows_path "$work/current/OrvellSetup-$VERSION-x64.exe") \
    ORVELL_SETUP_PREVIOUS=$(windows_path "$work/previous/OrvellSetup-$previous_version-x64.exe") \
    ORVELL_SETUP_NEWER=$(windows_path "$work/newer/OrvellSetup-$newer_version-x64.exe") \
    ORVELL_SETUP_VANISHING_HELPER=$(windows_path "$work/vanishing/OrvellSetup-$VERSION-x64.exe") \
    ORVELL_REAL_HELPER=$(windows_path "$build/bin/setup_helper.exe") \
    ORVELL_VERSION=$VERSION ORVELL_VERSION_PREVIOUS=$previous_version \
    ORVELL_VERSION_NEWER=$newer_version \
    timeout 300 wine "$build/bin/package_tests.exe" --gtest_filter="PackageTest.$name" \
    >"$work/$name.log" 2>&1
  local rc=$?
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  WINEPREFIX=$prefix wineserver -w 2>/dev/null
  grep -E '^\[ *(RUN|OK|FAILED) *\]|Failure|Expected|Which is|  [A-Za-z_]+$' "$work/$name.log" | tr -d '\r'
  [[ $rc -eq 0 ]] || fail "$name (exit $rc)"
  rm -rf "$prefix"
  prefix=
}
if ((${#only_cases[@]})); then
  for name in "${only_cases[@]}"; do
    run_case "$name"
  done
  [[ $failed -eq 0 ]] && echo "package tests passed"
  exit $((failed > 0))
fi

# The cases as the test program lists them ("PackageTest." then "  Name").
prefix=$work/prefix-list
cp -a "$build/wine/base-desktop" "$prefix"
cases=$(WINEPREFIX=$prefix wine "$build/bin/package_tests.exe" --gtest_list_tests |
  tr -d '\r' | sed -n 's/^  \([A-Za-z0-9_]*\).*/\1/p')
WINEPREFIX=$prefix wineserver -k 2>/dev/null
WINEPREFIX=$prefix wineserver -w 2>/dev/null
rm -rf "$prefix"
prefix=
[[ -n "$cases" ]] || { echo "FAILED: package_tests.exe lists no cases" >&2; exit 1; }
for name in $cases; do
  run_case "$name"
done

# Packaging refuses what Windows cannot hold: a version part is 16 bits.
"$root/tools/package" --no-build --version 1.65536.0+1 --out "$work/too-big" >/dev/null 2>"$work/too-big.log" &&
  fail "a version part above 65535 was packaged"
grep -q "at most 65535" "$work/too-big.log" || fail "no word on the version part above 65535"
[[ ! -e "$work/too-big/OrvellSetup-1.65536.0+1-x64.exe" ]] || fail "a setup program of a refused version"
"$root/tools/package" --no-build --version 65535.65535.65535+65535 --out "$work/largest" \
  >/dev/null 2>"$work/largest.log" || { cat "$work/largest.log" >&2; fail "a version part of 65535 was refused"; }
[[ -e "$work/largest/OrvellSetup-65535.65535.65535+65535-x64.exe" ]] ||
  fail "no setup program of the largest version"

# Signing: a throwaway code-signing certificate whose key has a password.
echo "throwaway-$$" >"$work/pass.txt"
make_cert() {
  openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=$1" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/$1.key" -out "$work/$1.pem" \
    -passout "file:$work/pass.txt" 2>/dev/null
}
make_cert orvell-test-signing && make_cert someone-else || fail "making the certificates"
signing=(--cert "$work/orvell-test-signing.pem" --key "$work/orvell-test-signing.key"
  --pass-file "$work/pass.txt")
out=$("$root/tools/package" --no-build "${signing[@]}" --out "$work/signed")
grep -q "package: signed with" <<<"$out" || fail "tools/package did not say that it signed"
grep -q "NOT signed" <<<"$("$root/tools/package" --no-build --out "$work/unsigned")" ||
  fail "tools/package did not say that it did not sign"
# A timestamp server that cannot be reached fails the packaging, never "signed".
if out=$("$root/tools/package" --no-build "${signing[@]}" --timestamp http://127.0.0.1:9/ \
  --out "$work/no-timestamp" 2>&1); then
  fail "packaging with an unreachable timestamp server succeeded"
fi
grep -q "signed with" <<<"$out" && fail "tools/package said 'signed' without a timestamp"
[[ ! -e "$work/no-timestamp/OrvellSetup-$VERSION-x64.exe" ]] ||
  fail "a setup program was left by the failed signing"

setup=$work/signed/OrvellSetup-$VERSION-x64.exe
mkdir -p "$work/unzipped" "$work/unpacked"
(cd "$work/unzipped" && cmake -E tar xf "$work/signed/Orvell-$VERSION-x64.zip") || fail "unzipping"
7zz x -y -o"$work/unpacked" "$setup" '$PLUGINSDIR/setup_helper.exe' >/dev/null ||
  fail "taking the helper out of the setup program"
# The uninstaller exists only once installed.
prefix=$work/prefix-signed
cp -a "$build/wine/base-desktop" "$prefix"
WINEPREFIX=$prefix timeout 120 wine "$setup" /S || fail "installing the signed setup program"
uninstaller=$(find "$prefix/drive_c/users" -path '*/Programs/Orvell/uninstall.exe' | head -n 1)
WINEPREFIX=$prefix wineserver -k 2>/dev/null
WINEPREFIX=$prefix wineserver -w 2>/dev/null
[[ -n "$uninstaller" ]] || fail "the signed setup program installed no uninstaller"
for file in "$setup" "$work/unzipped/orvell.exe" "$work/unzipped/flutter_windows.dll" \
  "$work/unzipped/flutter_secure_storage_windows_plugin.dll" \
  "$work/unzipped/flutter_timezone_plugin.dll" "$work/unpacked/\$PLUGINSDIR/setup_helper.exe" \
  "${uninstaller:-missing-uninstaller}"; do
  osslsigncode verify -CAfile "$work/orvell-test-signing.pem" -in "$file" >/dev/null 2>&1 ||
    fail "signature of $(basename "$file") does not verify"
  osslsigncode verify -CAfile "$work/someone-else.pem" -in "$file" >/dev/null 2>&1 &&
    fail "signature of $(basename "$file") verifies against another certificate"
done
rm -rf "$prefix"
prefix=
osslsigncode verify -CAfile "$work/orvell-test-signing.pem" \
  -in "$work/unsigned/OrvellSetup-$VERSION-x64.exe" >/dev/null 2>&1 &&
  fail "an unsigned setup program verifies"

[[ $failed -eq 0 ]] && echo "package tests passed"
exit $((failed > 0))
