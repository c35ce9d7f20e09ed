#!/usr/bin/env bash
# build-image.sh DIR: makes the 32-bit test machine in DIR, once: Debian's
# amd64 kernel (its 32-bit emulation is on, unlike this host's) taken from
# the package without installing it; a small initramfs holding busybox,
# the modules that mount the host over virtio-9p and a disk, and our init;
# and the disk that keeps the machine's Wine prefix from one boot to the next.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
[ -f "$dir/wine-prefix.img" ] && [ -f "$dir/vmlinuz" ] && [ "$dir/initrd.cpio" -nt "$here/init" ] &&
  [ "$dir/initrd.cpio" -nt "$here/build-image.sh" ] && exit 0

mkdir -p "$dir"
cd "$dir"
kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)/\1/p' | head -n 1; }
package=$(kernel_package)
if [ -z "$package" ]; then
  apt-get update -qq
  package=$(kernel_package)
fi
rm -rf kernel initramfs ./*.deb
apt-get download -qq -o APT::Sandbox::User=root "$package"
dpkg-deb -x ./*.deb kernel
rm ./*.deb

mkdir -p initramfs/bin initramfs/modules initramfs/proc initramfs/dev
cp /bin/busybox initramfs/bin/busybox
cp "$here/init" initramfs/init
for module in drivers/virtio/virtio_ring drivers/virtio/virtio drivers/virtio/virtio_pci_legacy_dev \
  drivers/virtio/virtio_pci_modern_dev drivers/virtio/virtio_pci fs/netfs/netfs fs/fscache/fscache \
  net/9p/9pnet net/9p/9pnet_virtio fs/9p/9p drivers/block/virtio_blk lib/crc16 fs/mbcache \
  fs/jbd2/jbd2 crypto/crc32c_generic fs/ext4/ext4; do
  cp kernel/lib/modules/*/kernel/$module.ko initramfs/modules/
done
(cd initramfs && find . | busybox cpio -o -H newc --quiet) >initrd.cpio.new
cp kernel/boot/vmlinuz-* vmlinuz
rm -rf kernel initramfs
mv initrd.cpio.new initrd.cpio

# Sparse: it takes only what the prefix writes.
if [ ! -f wine-prefix.img ]; then
  truncate -s 4G wine-prefix.img.new
  mkfs.ext4 -q -F wine-prefix.img.new
  mv wine-prefix.img.new wine-prefix.img
fi
