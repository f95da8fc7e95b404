// The page's side of the host's update installer and process control. The
// host never calls the page, so download progress is read by polling
// "updater:progress" and turned into start and chunk events here.
import { invokeHost } from '../host/bridge'

export const UPDATER_FACILITY = {
  check: 'updater:check',
  download: 'updater:download',
  progress: 'updater:progress',
  install: 'updater:install',
  exit: 'process:exit',
  relaunch: 'process:relaunch',
} as const

export interface UpdateInfo {
  version: string
  currentVersion: string
  notes?: string
}

export interface ProgressSnapshot {
  state: 'idle' | 'downloading' | 'ready' | 'failed'
  contentLength: number | null
  received: number
  error?: string
}

export type DownloadEvent = { event: 'Started'; contentLength: number | null } | { event: 'Progress'; chunkLength: number }

export interface UpdateHandle {
  version: string
  download(onEvent: (e: DownloadEvent) => void): Promise<void>
  install(): Promise<void>
}

type Invoke = <T>(name: string, args?: Record<string, unknown>) => Promise<T>
const POLL_MS = 100
const IDLE_POLL_LIMIT = 50
export const DOWNLOAD_LOST = 'the update download is no longer running'
const sleep = (ms: number): Promise<void> => new Promise((r) => setTimeout(r, ms))

/** Follows the host's download until it is ready or failed, as events. */
export async function followDownload(invoke: Invoke, onEvent: (e: DownloadEvent) => void, pollMs = POLL_MS): Promise<void> {
  await invoke<null>(UPDATER_FACILITY.download)
  let started = false
  let seen = 0
  let idlePolls = 0
  for (;;) {
    const p = await invoke<ProgressSnapshot>(UPDATER_FACILITY.progress)
    // The host marks a download as running before it answers; one that stays
    // idle was lost (another window's update took it over): fail, never poll for ever.
    if (p.state === 'idle' && ++idlePolls >= IDLE_POLL_LIMIT) throw new Error(DOWNLOAD_LOST)
    if (!started && p.state !== 'idle') {
      started = true
      onEvent({ event: 'Started', contentLength: p.contentLength })
    }
    if (p.received > seen) {
      onEvent({ event: 'Progress', chunkLength: p.received - seen })
      seen = p.received
    }
    if (p.state === 'ready') return
    if (p.state === 'failed') throw new Error(p.error || 'download failed')
    await sleep(pollMs)
  }
}

export async function checkForUpdate(invoke: Invoke = invokeHost): Promise<UpdateHandle | null> {
  const info = await invoke<UpdateInfo | null>(UPDATER_FACILITY.check)
  if (!info) return null
  return {
    version: info.version,
    download: (onEvent) => followDownload(invoke, onEvent),
    install: () => invoke<null>(UPDATER_FACILITY.install).then(() => undefined),
  }
}

export const exitApp = (code: number): Promise<unknown> => invokeHost(UPDATER_FACILITY.exit, { code })
export const relaunchApp = (): Promise<unknown> => invokeHost(UPDATER_FACILITY.relaunch)
