// Backend requests and host commands of the settings screen.
import { get, post } from '@/core/http/client'
import { invokeHost } from '@/core/host/bridge'
import type { VersionData } from '@/core/update/packages'
import type { HistoryEntry } from './history'

export interface SystemInfo {
  os?: string
  osVersion?: string
  computerType?: string
  architecture?: string
  hostname?: string
  networkType?: string
  windowsEdition?: string
}
export interface NetworkStatus {
  connected?: boolean
  latency?: number
  error?: string
}
export interface DeviceAnswer {
  success?: boolean
  data?: string
  message?: string
}

export const host = {
  appVersion: () => invokeHost<string>('get_app_version'),
  systemInfo: () => invokeHost<SystemInfo>('get_system_info'),
  network: () => invokeHost<NetworkStatus>('check_network'),
  audioDevices: () => invokeHost<DeviceAnswer>('get_audio_devices'),
  videoDevices: () => invokeHost<DeviceAnswer>('get_video_devices'),
  setInput: (deviceId: string) => invokeHost<DeviceAnswer>('set_audio_input_device', { deviceId }),
  setOutput: (deviceId: string) => invokeHost<DeviceAnswer>('set_audio_output_device', { deviceId }),
  todayLog: (maxBytes: number) => invokeHost<string>('read_today_log', { maxBytes }),
}

export const versionInit = (version: string, platform: number) => get<{ versionData?: VersionData }>('/common/init', { version, platform })
export const versionHistory = (platform: number) => get<{ list?: HistoryEntry[] }>('/common/versionHistory', { platform, limit: 20 })
export const submitFeedback = (body: Record<string, unknown>) => post('/feedback/submit', body)
export const myFeedback = () => get<{ list?: unknown[] }>('/feedback/myList', { limit: 10 })
export const contactInfo = () => get<{ contact?: { platform_wechat?: string; wechat_or_code?: string } }>('/configuration/contactInfo')
