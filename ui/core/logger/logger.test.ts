import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { serializeLogValue } from './serialize'

describe('serializeLogValue', () => {
  it('writes an error as message and stack, trimmed', () => {
    const e = new Error('boom')
    e.stack = ''
    expect(serializeLogValue(e)).toBe('boom')
    e.stack = 'Error: boom\n  at x'
    expect(serializeLogValue(e)).toBe('boom\nError: boom\n  at x')
  })
  it('keeps strings, writes objects as JSON and self-references as plain text', () => {
    expect(serializeLogValue('plain')).toBe('plain')
    expect(serializeLogValue({ a: 1 })).toBe('{"a":1}')
    const loop: Record<string, unknown> = {}
    loop.self = loop
    expect(serializeLogValue(loop)).toBe('[object Object]')
    expect(serializeLogValue(undefined)).toBe('undefined')
  })
})

describe('logger and installer', () => {
  beforeEach(() => {
    vi.resetModules()
    vi.spyOn(console, 'log').mockImplementation(() => undefined)
    vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    vi.spyOn(console, 'debug').mockImplementation(() => undefined)
  })
  afterEach(() => {
    delete window.__HOST__
  })

  it('writes console lines with level and module, and nothing else outside the host', async () => {
    const { info, error } = await import('./logger')
    const { installLogger } = await import('./install')
    const add = vi.spyOn(window, 'addEventListener')
    installLogger()
    info({ a: 1 }, 'net')
    error('bad')
    expect(vi.mocked(console.log).mock.calls[0]![0]).toMatch(/^\[.+\] \[INFO\] \[logger\] /)
    expect(vi.mocked(console.log).mock.calls[1]![0]).toMatch(/^\[.+\] \[INFO\] \[net\] \{"a":1\}$/)
    expect(vi.mocked(console.error).mock.calls[0]![0]).toMatch(/\[ERROR\] \[ui\] bad$/)
    expect(add).not.toHaveBeenCalled()
  })

  it('forwards entries to the host without waiting and swallows its failures', async () => {
    const invoke = vi.fn(async (name: string, _args?: unknown) => {
      if (name === 'write_client_log') throw new Error('host gone')
      return null
    })
    window.__HOST__ = { invoke }
    const { warn } = await import('./logger')
    expect(() => warn('w', 'auth')).not.toThrow()
    expect(invoke).toHaveBeenCalledWith('write_client_log', { level: 'WARN', module: 'auth', message: 'w' })
  })

  it('installs once: capture, start entry, pruning; captures broken resources and rejections', async () => {
    const invoke = vi.fn(async (name: string, _args?: unknown) => (name === 'get_app_version' ? '2.7.1' : 0))
    window.__HOST__ = { invoke }
    const { installLogger } = await import('./install')
    installLogger()
    installLogger()
    await new Promise((r) => setTimeout(r, 0))
    const calls = invoke.mock.calls.map((c) => [c[0], c[1]] as [string, Record<string, string>])
    expect(calls.filter((c) => c[0] === 'cleanup_logs')).toEqual([['cleanup_logs', { keepDays: 7 }]])
    const starts = calls.filter((c) => c[0] === 'write_client_log' && c[1].module === 'app')
    expect(starts).toHaveLength(1)
    expect(starts[0]![1].message).toMatch(/^启动 v2\.7\.1 \| /)

    const img = document.createElement('img')
    img.src = 'http://127.0.0.1:1/missing.png'
    document.body.appendChild(img)
    img.dispatchEvent(new Event('error'))
    const windowEntries = invoke.mock.calls.filter((c) => c[0] === 'write_client_log' && (c[1] as { module: string }).module === 'window')
    expect(windowEntries).toHaveLength(1)
    expect((windowEntries[0]![1] as { message: string }).message).toBe('资源加载失败 <img> http://127.0.0.1:1/missing.png')

    const rejection = new Event('unhandledrejection') as Event & { reason?: unknown }
    rejection.reason = 'nobody caught me'
    window.dispatchEvent(rejection)
    expect(invoke).toHaveBeenCalledWith('write_client_log', { level: 'ERROR', module: 'promise', message: 'nobody caught me' })
  })
})
