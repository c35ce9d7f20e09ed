#!/usr/bin/env bash
# build-image.sh DIR [KERNEL_DEB]: makes the 32-bit test machine in DIR,
# once: a Debian amd64 kernel (its 32-bit emulation is on, which a host's
# may not be) taken from its package without installing it, the package given
# or else the one this machine's apt would install; a small initramfs
# holding busybox, the modules that mount the host over virtio-9p and a disk,
# as the kernel's own modules.dep orders them, and our init; and the disk
# that keeps the machine's Wine prefix from one boot to the next.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
kernel_deb=${2:+$(realpath "$2")}
# Made again when init or this script change, by their contents: a fresh
# clone's files are all new. A kernel package given is always unpacked: the
# one made before may be another's.
stamp=$(cat "$here/init" "$here/build-image.sh" | sha256sum | cut -d ' ' -f 1)
[ -z "$kernel_deb" ] && [ -f "$dir/wine-prefix.img" ] && [ -f "$dir/vmlinuz" ] &&
  [ "$(cat "$dir/stamp" 2>/dev/null)" = "$stamp" ] && exit 0

mkdir -p "$dir"
cd "$dir"
kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)/\1/p' | head -n 1; }
rm -rf kernel initramfs ./*.deb
if [ -n "$kernel_deb" ]; then
  dpkg-deb -x "$kernel_deb" kernel
else
  package=$(kernel_package)
  if [ -z "$package" ]; then
    apt-get update -qq
    package=$(kernel_package)
  fi
  apt-get download -qq -o APT::Sandbox::User=root "$package"
  dpkg-deb -x ./*.deb kernel
  rm ./*.deb
fi

mkdir -p initramfs/bin initramfs/modules initramfs/proc initramfs/dev
cp /bin/busybox initramfs/bin/busybox
cp "$here/init" initramfs/init
# What the machine needs, with everything each needs before it, in the
# order modules.dep gives (a module's line lists what it needs, the most
# basic last). The package leaves modules.dep to its installation: depmod
# makes it here. ext4 finds its checksum through the crypto API, which
# modules.dep cannot see, so that one is named too. A module built into
# this kernel has no line and needs no loading. Compressed modules are
# unpacked here: busybox's insmod takes them plain.
modules=$(find kernel -path '*/lib/modules/*' -prune -type d | head -n 1)
[ -f "$modules/modules.dep" ] || depmod -b "${modules%/lib/modules/*}" "$(basename "$modules")"
awk -v wanted="virtio_pci virtio_blk 9pnet_virtio 9p crc32c_generic ext4" '
  function name(path) { sub(/.*\//, "", path); sub(/\.ko(\.[a-z]+)?$/, "", path); gsub(/-/, "_", path); return path }
  function add(path) { if (!(path in seen)) { seen[path] = 1; print path } }
  { sub(/:$/, "", $1); line[name($1)] = $0 }
  END {
    count = split(wanted, names, " ")
    for (i = 1; i <= count; i++) {
      if (!(names[i] in line)) continue
      fields = split(line[names[i]], paths, " ")
      for (j = fields; j >= 2; j--) add(paths[j])
      sub(/:$/, "", paths[1]); add(paths[1])
    }
  }' "$modules/modules.dep" | while read -r path; do
  module=$(basename "$path" | sed 's/\.ko.*//')
  case $path in
    *.xz) xz -dc "$modules/$path" ;;
    *.zst) zstd -qdc "$modules/$path" ;;
    *) cat "$modules/$path" ;;
  esac >"initramfs/modules/$module.ko"
  echo "$module" >>initramfs/modules/order
done
(cd initramfs && find . | busybox cpio -o -H newc --quiet) >initrd.cpio.new
cp kernel/boot/vmlinuz-* vmlinuz
rm -rf kernel initramfs
mv initrd.cpio.new initrd.cpio
echo "$stamp" >stamp

# Sparse: it takes only what the prefix writes.
if [ ! -f wine-prefix.img ]; then
  truncate -s 4G wine-prefix.img.new
  mkfs.ext4 -q -F wine-prefix.img.new
  mv wine-prefix.img.new wine-prefix.img
fi
