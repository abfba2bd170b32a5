#!/usr/bin/env bash
# Builds the project and starts the window.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

configure_and_build
echo "The window is not built yet: only the conversion library exists so far." >&2
exit 1
