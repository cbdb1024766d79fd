#!/bin/sh
# private_bus_conf.sh RUN_DIR [SERVICE_DIR]: prints the configuration of a private session bus
# that listens in RUN_DIR and lets any client own any name. It activates nothing, or only the
# services described in SERVICE_DIR, so no service of the desktop answers in a test's place.
set -eu
run=$1
services=${2:-}
cat <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$run</listen>
  <auth>EXTERNAL</auth>
CONF
if [ -n "$services" ]; then printf '  <servicedir>%s</servicedir>\n' "$services"; fi
cat <<CONF
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
