#!/usr/bin/env bash
# The setup program end to end: packages the current build, an older one and a
# signed one with tools/package, runs each install case of package_tests.exe
# on a fresh Wine prefix of its own, and verifies the signatures against a
# throwaway certificate made here. Runs under tools/wine-env (for its display).
set -uo pipefail
root=$1
build=$2
source "$root/tools/wine-common.sh"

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

"$root/tools/package" --no-build --out "$work/current" >/dev/null || { echo "FAILED: packaging" >&2; exit 1; }
cp -a "$build/bundle" "$work/previous-bundle"
cp "$build/bin/previous/orvell.exe" "$work/previous-bundle/orvell.exe"
"$root/tools/package" --no-build --bundle "$work/previous-bundle" --version 0.0.9+1 \
  --out "$work/previous" >/dev/null || { echo "FAILED: packaging the older build" >&2; exit 1; }
setup=$work/current/OrvellSetup-0.1.0+1-x64.exe
previous=$work/previous/OrvellSetup-0.0.9+1-x64.exe

# One case of package_tests.exe on a fresh prefix; its server is ended after.
run_case() {
  local name=$1
  prefix=$work/prefix-$1
  cp -a "$build/wine/base-desktop" "$prefix"
  WINEPREFIX=$prefix ORVELL_SETUP=$(windows_path "$setup") \
    ORVELL_SETUP_PREVIOUS=$(windows_path "$previous") \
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
run_case SilentInstall
run_case UpgradeEndsTheRunningHostAsItsExitDoesAndKeepsItsSettings
run_case UninstallRemovesWhatTheInstallMadeAndKeepsTheSettings

# Signing: a throwaway code-signing certificate whose key has a password.
echo "throwaway-$$" >"$work/pass.txt"
make_cert() {
  openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=$1" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/$1.key" -out "$work/$1.pem" \
    -passout "file:$work/pass.txt" 2>/dev/null
}
make_cert orvell-test-signing && make_cert someone-else || fail "making the certificates"
out=$("$root/tools/package" --no-build --cert "$work/orvell-test-signing.pem" \
  --key "$work/orvell-test-signing.key" --pass-file "$work/pass.txt" --out "$work/signed")
grep -q "package: signed with" <<<"$out" || fail "tools/package did not say that it signed"
grep -q "NOT signed" <<<"$("$root/tools/package" --no-build --out "$work/unsigned")" ||
  fail "tools/package did not say that it did not sign"
mkdir -p "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$work/signed/Orvell-0.1.0+1-x64.zip") || fail "unzipping"
for file in "$work/signed/OrvellSetup-0.1.0+1-x64.exe" "$work/unzipped/orvell.exe" \
  "$work/unzipped/flutter_windows.dll" "$work/unzipped/flutter_secure_storage_windows_plugin.dll" \
  "$work/unzipped/flutter_timezone_plugin.dll"; do
  osslsigncode verify -CAfile "$work/orvell-test-signing.pem" -in "$file" >/dev/null 2>&1 ||
    fail "signature of $(basename "$file") does not verify"
  osslsigncode verify -CAfile "$work/someone-else.pem" -in "$file" >/dev/null 2>&1 &&
    fail "signature of $(basename "$file") verifies against another certificate"
done
osslsigncode verify -CAfile "$work/orvell-test-signing.pem" \
  -in "$work/unsigned/OrvellSetup-0.1.0+1-x64.exe" >/dev/null 2>&1 &&
  fail "an unsigned setup program verifies"

[[ $failed -eq 0 ]] && echo "package tests passed"
exit $((failed > 0))
