import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { AxiosAdapter, InternalAxiosRequestConfig } from 'axios'
import { AxiosError } from 'axios'

vi.mock('../feedback/toast', () => ({
  toast: { success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() },
  confirmWarning: vi.fn(),
}))

import { toast } from '../feedback/toast'
import { API_BASE } from '../config'
import { get, post } from './client'
import { http } from './direct'
import { pageNavigator } from './session'

type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>

function installBridge(invoke: Invoke): ReturnType<typeof vi.fn> {
  const spy = vi.fn(invoke)
  window.__HOST__ = { invoke: spy }
  return spy
}

function relayAnswer(status: number, body: unknown): Invoke {
  return async (name) => {
    if (name === 'proxy_http_request') {
      return { body: typeof body === 'string' ? body : JSON.stringify(body), headers: {}, ok: status < 300, status }
    }
    return null
  }
}

const clientLogs = (spy: ReturnType<typeof vi.fn>): Array<{ level: string; module: string; message: string }> =>
  spy.mock.calls.filter((c) => c[0] === 'write_client_log').map((c) => c[1] as { level: string; module: string; message: string })

let loadPage: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  vi.mocked(toast.error).mockClear()
  loadPage = vi.spyOn(pageNavigator, 'loadPage').mockImplementation(() => undefined)
  vi.spyOn(pageNavigator, 'currentPath').mockReturnValue('/index')
  vi.spyOn(console, 'log').mockImplementation(() => undefined)
  vi.spyOn(console, 'warn').mockImplementation(() => undefined)
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})

afterEach(() => {
  delete window.__HOST__
})

describe('relay path', () => {
  it('sends the address, headers, body and time-out to proxy_http_request and masks the password in the log', async () => {
    localStorage.setItem('token', 'tok-1')
    localStorage.setItem('userId', '7')
    const spy = installBridge(relayAnswer(200, { code: 1, msg: 'ok', data: { x: 1 } }))
    const envelope = await post('/pc_user/login', { mobile: '13800000000', password: 'abc123' }, { timeout: 60000, headers: { 'X-Extra': 5, skip: null } })
    expect(envelope).toEqual({ code: 1, msg: 'ok', data: { x: 1 } })

    const relay = spy.mock.calls.find((c) => c[0] === 'proxy_http_request')![1] as Record<string, unknown>
    expect(relay.url).toBe(`${API_BASE}/pc_user/login`)
    expect(relay.method).toBe('POST')
    expect(relay.body).toBe('{"mobile":"13800000000","password":"abc123"}')
    expect(relay.timeoutSecs).toBe(60)
    const headers = relay.headers as Record<string, string>
    expect(headers).toMatchObject({
      'Content-Type': 'application/json',
      Authorization: 'Bearer tok-1',
      token: 'tok-1',
      platform: '1',
      source: '3',
      'X-Platform': 'Windows',
      'X-User-Id': '7',
      'X-Extra': '5',
    })
    expect(headers['dealer-unique']).toMatch(/^[A-Za-z]{6}$/)
    expect(Number(headers['request-time'])).toBeGreaterThan(1_600_000_000_000)
    expect(headers).not.toHaveProperty('skip')

    const lines = clientLogs(spy).filter((l) => l.module === 'api')
    expect(lines).toHaveLength(2)
    expect(lines[0]!.message).toMatch(/^#\d+ POST \/pcapi\/pc_user\/login → body=\{"mobile":"13800000000","password":"\*\*\*"\} uid=7$/)
    expect(lines[1]!.message).toMatch(/← status=200 \d+ms code=1 msg=ok data=/)
    expect(clientLogs(spy).some((l) => l.message.includes('abc123'))).toBe(false)
  })

  it('ends the session on code 401 and fails once reported', async () => {
    localStorage.setItem('token', 't')
    localStorage.setItem('userInfo', '{}')
    localStorage.setItem('userId', '1')
    sessionStorage.setItem('token', 't2')
    installBridge(relayAnswer(200, { code: 401, msg: 'x' }))
    await expect(get('/personal/center')).rejects.toMatchObject({ message: '请求失败', reported: true })
    expect(toast.error).toHaveBeenCalledTimes(1)
    expect(toast.error).toHaveBeenCalledWith('登录已过期，请重新登录')
    expect(localStorage.getItem('token')).toBeNull()
    expect(localStorage.getItem('userInfo')).toBeNull()
    expect(localStorage.getItem('userId')).toBeNull()
    expect(sessionStorage.getItem('token')).toBeNull()
    expect(loadPage).toHaveBeenCalledWith('/login')
  })

  it('does not reload when already on /login', async () => {
    vi.spyOn(pageNavigator, 'currentPath').mockReturnValue('/login')
    localStorage.setItem('token', 't')
    installBridge(relayAnswer(200, { code: 401, message: '会话过期' }))
    await expect(get('/x')).rejects.toMatchObject({ message: '会话过期' })
    expect(toast.error).toHaveBeenCalledWith('会话过期')
    expect(localStorage.getItem('token')).toBeNull()
    expect(loadPage).not.toHaveBeenCalled()
  })

  it('reports an HTTP error status as "HTTP n" whatever the body says, without ending the session', async () => {
    localStorage.setItem('token', 't')
    const spy = installBridge(relayAnswer(401, { msg: 'nope' }))
    await expect(get('/x')).rejects.toMatchObject({ message: 'HTTP 401', status: 401 })
    expect(toast.error).toHaveBeenCalledWith('HTTP 401')
    expect(localStorage.getItem('token')).toBe('t')
    const lines = clientLogs(spy).filter((l) => l.module === 'api')
    expect(lines.map((l) => l.level)).toEqual(['INFO', 'WARN'])
  })

  it('answers envelopes with other codes and logs code 2 as a warning', async () => {
    const spy = installBridge(relayAnswer(200, { code: 2, msg: 'bad' }))
    await expect(get('/x')).resolves.toEqual({ code: 2, msg: 'bad' })
    expect(clientLogs(spy).filter((l) => l.module === 'api').map((l) => l.level)).toEqual(['INFO', 'WARN'])
    expect(toast.error).not.toHaveBeenCalled()
  })

  it('answers a body that is not JSON as text', async () => {
    installBridge(relayAnswer(200, '<html>'))
    await expect(get('/x')).resolves.toBe('<html>')
  })

  it('shows "网络请求失败" and a failure line when the relay itself fails', async () => {
    const spy = installBridge(async (name) => {
      if (name === 'proxy_http_request') throw '请求失败: connection refused'
      return null
    })
    await expect(get('/x')).rejects.toBe('请求失败: connection refused')
    expect(toast.error).toHaveBeenCalledWith('网络请求失败')
    const lines = clientLogs(spy).filter((l) => l.module === 'api')
    expect(lines[1]).toMatchObject({ level: 'ERROR' })
    expect(lines[1]!.message).toMatch(/✗ \d+ms status=- err=请求失败: connection refused$/)
  })

  it('numbers requests in call order', async () => {
    const spy = installBridge(relayAnswer(200, { code: 1 }))
    await Promise.all([get('/a'), get('/b')])
    const starts = clientLogs(spy).filter((l) => l.message.includes('→')).map((l) => Number(/^#(\d+)/.exec(l.message)![1]))
    expect(starts[1]).toBe(starts[0]! + 1)
  })
})

describe('direct path', () => {
  let originalAdapter: typeof http.defaults.adapter
  beforeEach(() => {
    originalAdapter = http.defaults.adapter
  })
  afterEach(() => {
    http.defaults.adapter = originalAdapter
  })

  const respond = (status: number, data: unknown): AxiosAdapter => async (config: InternalAxiosRequestConfig) => {
    const response = { data, status, statusText: '', headers: {}, config }
    if (status >= 400) throw new AxiosError(`Request failed with status code ${status}`, 'ERR_BAD_RESPONSE', config, {}, response)
    return response
  }

  it('adds the session headers and answers the envelope', async () => {
    localStorage.setItem('token', 'abc')
    let seen: InternalAxiosRequestConfig | undefined
    http.defaults.adapter = async (config) => {
      seen = config
      return { data: { code: 1, data: [] }, status: 200, statusText: 'OK', headers: {}, config }
    }
    await expect(get('/configuration/noticeList', { platform: 1 })).resolves.toEqual({ code: 1, data: [] })
    expect(seen!.headers.get('Authorization')).toBe('Bearer abc')
    expect(seen!.headers.get('source')).toBe('3')
    expect(seen!.params).toEqual({ platform: 1 })
    expect(seen!.baseURL).toBe(API_BASE)
  })

  it.each([
    [403, '没有权限访问'],
    [404, '请求的资源不存在'],
    [408, '请求超时'],
    [500, '网关错误'],
    [502, '网关错误'],
    [503, '服务不可用'],
    [504, '网关超时'],
    [418, '请求失败'],
  ])('HTTP %i shows "%s"', async (status, text) => {
    http.defaults.adapter = respond(status, {})
    await expect(get('/x')).rejects.toBeTruthy()
    expect(toast.error).toHaveBeenCalledWith(text)
    expect(loadPage).not.toHaveBeenCalled()
  })

  it('any HTTP 401 ends the session', async () => {
    localStorage.setItem('token', 't')
    http.defaults.adapter = respond(401, {})
    await expect(get('/x')).rejects.toBeTruthy()
    expect(toast.error).toHaveBeenCalledWith('登录已过期，请重新登录')
    expect(localStorage.getItem('token')).toBeNull()
    expect(loadPage).toHaveBeenCalledWith('/login')
  })

  it('code 401 in a 200 answer ends the session', async () => {
    localStorage.setItem('token', 't')
    http.defaults.adapter = respond(200, { code: 401 })
    await expect(get('/x')).rejects.toMatchObject({ message: '请求失败' })
    expect(toast.error).toHaveBeenCalledWith('登录已过期，请重新登录')
    expect(localStorage.getItem('token')).toBeNull()
  })

  it.each([
    ['Network Error', '网络/CORS错误，请检查接口域名或后端跨域配置'],
    ['Refused to connect because it violates the Content Security Policy', '请求被安全策略拦截(CSP)，请检查 deploy/local.json 的 connect-src 配置'],
    ['timeout of 30000ms exceeded', '网络连接失败，请检查网络'],
  ])('no response "%s"', async (message, text) => {
    http.defaults.adapter = async (config) => {
      throw new AxiosError(message, 'ERR_NETWORK', config, {})
    }
    await expect(get('/x')).rejects.toBeTruthy()
    expect(toast.error).toHaveBeenCalledWith(text)
  })
})
