#pragma once

#include <QByteArray>

#include <functional>

// How many processors a Linux control group's CPU quota lets a process
// use: the least that its group, and every group above it, allows. cgroup
// v2 keeps the quota in cpu.max ("QUOTA PERIOD", or "max"); v1's cpu
// controller in cpu.cfs_quota_us (-1: none) and cpu.cfs_period_us. Where
// each hierarchy lies comes from the mount table. cgroups is what
// /proc/self/cgroup holds, mounts what /proc/self/mountinfo holds, and
// read gives a file's text (empty when there is none). 0: no quota.
int cpuQuotaProcessors(const QByteArray &cgroups, const QByteArray &mounts,
                       const std::function<QByteArray(const QByteArray &path)> &read);
