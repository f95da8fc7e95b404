// Thin wrappers over the host's window controls and URL opener. The facility
// names are the host's allow-listed "facility:operation" bridge names.
import { hasHostBridge, invokeHost } from '../host/bridge'

export const HOST_FACILITY = {
  setFullscreen: 'window:set_fullscreen',
  isFullscreen: 'window:is_fullscreen',
  openUrl: 'opener:open_url',
} as const

/** Whether the main window is full-screen (document full screen outside the host). */
export async function isFullscreen(): Promise<boolean> {
  if (hasHostBridge()) return Boolean(await invokeHost<boolean>(HOST_FACILITY.isFullscreen))
  return document.fullscreenElement != null
}

export async function setFullscreen(on: boolean): Promise<void> {
  if (hasHostBridge()) {
    await invokeHost(HOST_FACILITY.setFullscreen, { fullscreen: on })
    return
  }
  if (on) await document.documentElement.requestFullscreen()
  else if (document.fullscreenElement) await document.exitFullscreen()
}

/** Opens an address with the system's handler (a new browser window outside the host). */
export async function openUrl(url: string, openWith?: string): Promise<void> {
  if (hasHostBridge()) {
    await invokeHost(HOST_FACILITY.openUrl, openWith ? { url, with: openWith } : { url })
    return
  }
  window.open(url, '_blank', 'noopener')
}
