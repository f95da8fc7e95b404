import { describe, expect, it, vi } from 'vitest'
import { DOWNLOAD_LOST, followDownload, type ProgressSnapshot } from './installer'
import { isMandatory, offeredVersion, settingsPackageUrl, startupPackageUrl } from './packages'
import { DownloadProgress } from './progress'
import { runUpdateCheckWith, type UpdateDeps } from './updateCheck'

describe('package choice', () => {
  it.each([
    ['start-up, Windows prefers the MSI', startupPackageUrl, { simple_exe: 'e', full_msi: 'm' }, 1, 'm'],
    ['settings, Windows prefers the full EXE', settingsPackageUrl, { full_msi: 'm', full_exe: 'e' }, 1, 'e'],
    ['settings, MSI and simple EXE only', settingsPackageUrl, { full_msi: 'm', simple_exe: 's' }, 1, 'm'],
    ['macOS takes the DMG', startupPackageUrl, { full_exe: 'e', full_dmg: 'd' }, 2, 'd'],
    ['an empty value is skipped', startupPackageUrl, { full_msi: '', simple_msi: 's' }, 1, 's'],
    ['only an unknown kind: its address', startupPackageUrl, { linux_tar: 'l' }, 1, 'l'],
    ['no packages', startupPackageUrl, undefined, 1, ''],
    ['packages not an object', startupPackageUrl, 'x', 1, ''],
    ['packages a list', settingsPackageUrl, ['x'], 1, ''],
  ] as const)('%s', (_name, choose, packages, platform, expected) => {
    expect(choose(packages, platform)).toBe(expected)
  })
})

describe('offered version and enforcement', () => {
  it.each([
    [{ new_version: '2.7.1' }, ''],
    [{ new_version: '' }, ''],
    [{}, ''],
    [{ new_version: '2.8.0' }, '2.8.0'],
    [{ new_version: '2.6.0' }, '2.6.0'], // the comparison is textual: a lower version is offered too
  ])('%j against 2.7.1 offers "%s"', (data, expected) => {
    expect(offeredVersion(data, '2.7.1')).toBe(expected)
  })
  it.each([
    [1, true],
    ['1', true],
    [2, false],
    ['', false],
    [null, false],
    [undefined, false],
  ])('enforce %j mandatory: %s', (enforce, expected) => expect(isMandatory(enforce)).toBe(expected))
})

describe('download progress', () => {
  it('1000 bytes in chunks of 400, 400, 200 show 40, 80, 100', () => {
    const p = new DownloadProgress()
    p.start(1000)
    expect([400, 400, 200].map((n) => p.chunk(n))).toEqual([40, 80, 100])
  })
  it('no content length shows no percentage', () => {
    const p = new DownloadProgress()
    p.start(null)
    expect(p.chunk(400)).toBeNull()
  })
  it('never shows more than 100', () => {
    const p = new DownloadProgress()
    p.start(100)
    expect(p.chunk(250)).toBe(100)
  })
})

describe('following the host download', () => {
  it('turns polled snapshots into start and chunk events, then resolves', async () => {
    const snapshots: ProgressSnapshot[] = [
      { state: 'idle', contentLength: null, received: 0 },
      { state: 'downloading', contentLength: 1000, received: 400 },
      { state: 'downloading', contentLength: 1000, received: 800 },
      { state: 'ready', contentLength: 1000, received: 1000 },
    ]
    const invoke = vi.fn(async (name: string) => (name === 'updater:progress' ? snapshots.shift() : null)) as never
    const events: unknown[] = []
    await followDownload(invoke, (e) => events.push(e), 0)
    expect(events).toEqual([
      { event: 'Started', contentLength: 1000 },
      { event: 'Progress', chunkLength: 400 },
      { event: 'Progress', chunkLength: 400 },
      { event: 'Progress', chunkLength: 200 },
    ])
  })
  it('rejects with the host error text', async () => {
    const invoke = (async (name: string) =>
      name === 'updater:progress' ? { state: 'failed', contentLength: null, received: 0, error: '签名校验失败' } : null) as never
    await expect(followDownload(invoke, () => undefined, 0)).rejects.toThrow('签名校验失败')
  })
  it('rejects when the host no longer runs the download instead of polling for ever', async () => {
    let polls = 0
    const invoke = (async (name: string) =>
      name === 'updater:progress' ? (++polls, { state: 'idle', contentLength: null, received: 0 }) : null) as never
    await expect(followDownload(invoke, () => undefined, 0)).rejects.toThrow(DOWNLOAD_LOST)
    expect(polls).toBe(50)
  })
})

function fakeDeps(over: Partial<UpdateDeps> = {}) {
  const log: string[] = []
  const deps: UpdateDeps = {
    hasHost: () => true,
    appVersion: async () => '2.7.1',
    fetchVersionData: async () => ({ new_version: '2.8.0', enforce: 0, packages: { full_msi: 'https://x/p.msi' } }),
    platform: () => 1,
    mandatoryDialog: async (t, m) => (log.push(`alert ${t} ${m}`), true),
    optionalDialog: async (t, m) => (log.push(`confirm ${t} ${m}`), true),
    stickyToast: (t) => (log.push(`sticky ${t}`), { setText: (x) => log.push(`text ${x}`), close: () => log.push('close') }),
    toastSuccess: (t) => log.push(`success ${t}`),
    toastWarning: (t) => log.push(`warning ${t}`),
    toastError: (t) => log.push(`error ${t}`),
    openWindow: (u) => log.push(`open ${u}`),
    check: async () => ({
      version: '2.8.0',
      download: async (on) => {
        on({ event: 'Started', contentLength: 1000 })
        for (const n of [400, 400, 200]) on({ event: 'Progress', chunkLength: n })
      },
      install: async () => void log.push('install'),
    }),
    exit: async (c) => log.push(`exit ${c}`),
    closeWindow: () => log.push('closeWindow'),
    relaunch: async () => log.push('relaunch'),
    ...over,
  }
  return { deps, log }
}

describe('update check', () => {
  it('optional update: confirm, download with percentages, install, relaunch', async () => {
    const { deps, log } = fakeDeps()
    expect(await runUpdateCheckWith(deps)).toBe(true)
    expect(log).toEqual([
      'confirm 发现新版本 检测到新版本 v2.8.0。\n\n发现新版本，是否立即更新？',
      'sticky 正在下载更新...',
      'text 正在下载更新... 40%',
      'text 正在下载更新... 80%',
      'text 正在下载更新... 100%',
      'install',
      'close',
      'relaunch',
    ])
  })
  it('no host bridge, the same version or no version data: nothing happens', async () => {
    for (const over of [{ hasHost: () => false }, { fetchVersionData: async () => ({ new_version: '2.7.1' }) }, { fetchVersionData: async () => null }]) {
      const { deps, log } = fakeDeps(over)
      expect(await runUpdateCheckWith(deps)).toBe(false)
      expect(log).toEqual([])
    }
  })
  it('a failing version lookup stops quietly', async () => {
    const { deps, log } = fakeDeps({ appVersion: async () => Promise.reject(new Error('x')) })
    expect(await runUpdateCheckWith(deps)).toBe(false)
    expect(log).toEqual([])
  })
  it('"稍后再说" stops the check', async () => {
    const { deps, log } = fakeDeps({ optionalDialog: async () => false })
    expect(await runUpdateCheckWith(deps)).toBe(false)
    expect(log).toEqual([])
  })
  it('mandatory ("1" as text) with the release text; dismissing exits with 0, else closes the window', async () => {
    const data = async () => ({ new_version: '2.8.0', enforce: '1', upgrade_text: '修复问题' })
    const { deps, log } = fakeDeps({ fetchVersionData: data, mandatoryDialog: async (t, m) => (log.push(`alert ${t} ${m}`), false) })
    expect(await runUpdateCheckWith(deps)).toBe(false)
    expect(log).toEqual(['alert 发现新版本（强制更新） 检测到新版本 v2.8.0，必须更新后才能继续使用。\n\n修复问题', 'exit 0'])
    const second = fakeDeps({ fetchVersionData: data, mandatoryDialog: async () => false, exit: async () => Promise.reject(new Error('no')) })
    await runUpdateCheckWith(second.deps)
    expect(second.log).toEqual(['closeWindow'])
  })
  it('installer finds nothing: opens the package page with the success toast', async () => {
    const { deps, log } = fakeDeps({ check: async () => null })
    expect(await runUpdateCheckWith(deps)).toBe(true)
    expect(log.slice(1)).toEqual(['sticky 正在下载更新...', 'close', 'open https://x/p.msi', 'success 已打开下载页面，请手动安装更新'])
  })
  it.each([
    ['with a package address', { full_msi: 'https://x/p.msi' }, ['open https://x/p.msi', 'warning 自动安装失败，已打开下载页面，请手动安装']],
    ['without one', undefined, ['error 自动安装失败，请稍后重试']],
  ])('a refused package %s', async (_n, packages, tail) => {
    const { deps, log } = fakeDeps({
      fetchVersionData: async () => ({ new_version: '2.8.0', packages }),
      check: async () => ({ version: '2.8.0', download: async () => Promise.reject(new Error('signature')), install: async () => undefined }),
    })
    expect(await runUpdateCheckWith(deps)).toBe(true)
    expect(log.slice(1)).toEqual(['sticky 正在下载更新...', 'close', ...tail])
  })
  it('a failed relaunch asks for a manual restart', async () => {
    const { deps, log } = fakeDeps({ relaunch: async () => Promise.reject(new Error('x')) })
    await runUpdateCheckWith(deps)
    expect(log.at(-1)).toBe('success 更新已安装，请重启应用完成更新')
  })
})

describe('a dialog that vanishes without an answer', () => {
  it('counts as dismissed', async () => {
    const { untilDismissed } = await import('./updateCheck')
    const el = document.createElement('div')
    el.className = 'update-dialog'
    document.body.append(el)
    const never = new Promise<boolean>(() => undefined)
    const result = untilDismissed(never, '.update-dialog', 5)
    await new Promise((r) => setTimeout(r, 20))
    el.remove()
    expect(await result).toBe(false)
  })
  it('an answer settles first', async () => {
    const { untilDismissed } = await import('./updateCheck')
    expect(await untilDismissed(Promise.resolve(true), '.nothing-here', 5)).toBe(true)
  })
})
