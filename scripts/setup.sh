#!/usr/bin/env bash
# Installs the Debian packages that tolvane needs to build, run and test; with --test also the
# frameworks and the browser that only the tests use (a program under the engine needs none).
# Idempotent: does nothing when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build make lld
  python3 python3-dev pybind11-dev
  libgtest-dev libgmock-dev
  python3-pytest
  python3-sentry-sdk
  libssl-dev
  python3-pkg-resources
  python3-cryptography
  python3-pydevd
  python3-watchdog
  clang-format
  python3-venv python3-pip python3-setuptools python3-wheel
)
test_packages=(
  python3-flask python3-numpy python3-django python3-waitress python3-sqlalchemy
  python3-pandas python3-greenlet chromium
)
[ "${1:-}" = "--test" ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
