#!/usr/bin/env bash
# The main job: installs what is missing, builds the stock program (Release),
# creates a demo database with the setup helper on the first run and starts
# the program on it. Without a display ($DISPLAY empty) it runs the program's
# scripted tour offscreen instead and prints the folder of the screenshots.
#
# The data folder (start-up ini, configuration, database, backups) is
# build-release/demo-data in this checkout, or $TARNLEY_DATA_FOLDER when set;
# a second run reuses the database there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh
bash scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -- TarnleyStock tarnley-setup
data=${TARNLEY_DATA_FOLDER:-$root/build-release/demo-data}
export TARNLEY_DATA_FOLDER="$data"
if [ -f "$data/Tarnley Stock Database.ini" ]; then
  echo "Using the database set up in $data"
else
  build-release/app/setup/tarnley-setup --data-folder "$data" --demo 500
fi
if [ -z "${DISPLAY:-}" ]; then
  tour="$root/build-release/tour"
  rm -rf "$tour"
  mkdir -p "$tour"
  QT_QPA_PLATFORM=offscreen TARNLEY_TOUR_FOLDER="$tour" build-release/app/stock/TarnleyStock
  echo "Screenshots of the tour: $tour"
  ls "$tour"
else
  exec build-release/app/stock/TarnleyStock
fi
