// The device model's kernel side as a device table for the user-kernel layer.
#ifndef VORA_SIM_KERNEL_DEVICE_H
#define VORA_SIM_KERNEL_DEVICE_H

#include "base/vora_uku_device.h"

namespace vora_sim {

/* Open, fstat, ioctl, mmap, munmap and close on the model's "/dev/vora". */
const _vora_uku_device_table *kernel_device_table();

} // namespace vora_sim

#endif
