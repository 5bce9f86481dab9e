#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine: the missing
# packages with apt-get when run as root, otherwise prints the line to run.
set -euo pipefail

packages=(cmake g++ clang make pkg-config git libgtest-dev libgmock-dev
          libcairo2-dev libfontconfig-dev libcli11-dev libhwy-dev zlib1g-dev locales
          # libFuzzer's runtime for the fuzz targets
          libclang-rt-dev
          # strelo-live: Boost.Beast; its browser test drives Debian's chromium with npm's puppeteer-core
          libboost-dev chromium
          # the Python module and its tests, against Debian's own python3
          python3-dev pybind11-dev python3-numpy python3-pytest
          # pip install of the package into a venv, in the tests
          python3-pip python3-setuptools python3-venv
          # VTK's own reader of the VTK files, in the tests
          python3-vtk9
          # the examples' plots and the notebook, executed by Debian's nbconvert and ipykernel
          python3-matplotlib jupyter-nbconvert python3-ipykernel
          # >>> distributed run: Strelo::Dist, strelo-sim under mpirun and their tests (OpenMPI)
          libopenmpi-dev openmpi-bin
          # <<< distributed run
          )
# Locales that the number-format tests switch to.
locales=(en_US.UTF-8 de_DE.UTF-8)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Node.js with npm usually comes with the machine (its own build, which bundles npm and
# conflicts with Debian's npm package); Debian's are the fallback.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

missing_locales=()
for l in "${locales[@]}"; do
  norm=$(echo "$l" | tr 'A-Z' 'a-z' | sed 's/utf-8/utf8/')
  locale -a 2>/dev/null | tr 'A-Z' 'a-z' | grep -qx "$norm" || missing_locales+=("$l")
done

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_locales[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing on this machine: ${missing[*]} ${missing_locales[*]}" >&2
  [ ${#missing[@]} -gt 0 ] && echo "Run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  for l in "${missing_locales[@]}"; do
    echo "Run: sudo sed -i 's/^# *\\(${l} UTF-8\\)/\\1/' /etc/locale.gen && sudo locale-gen" >&2
  done
  exit 1
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
if [ ${#missing_locales[@]} -gt 0 ]; then
  for l in "${missing_locales[@]}"; do
    sed -i "s/^# *\(${l} UTF-8\)/\1/" /etc/locale.gen
    grep -q "^${l} UTF-8" /etc/locale.gen || echo "${l} UTF-8" >> /etc/locale.gen
  done
  locale-gen >/dev/null
fi
