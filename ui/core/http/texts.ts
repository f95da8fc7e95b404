// User-facing texts of the API client.
export const HOST_CONFIG_FILE = 'deploy/local.json'

export const TEXT = {
  sessionExpired: '登录已过期，请重新登录',
  requestFailed: '请求失败',
  networkFailed: '网络请求失败',
  forbidden: '没有权限访问',
  notFound: '请求的资源不存在',
  timeout: '请求超时',
  gateway: '网关错误',
  unavailable: '服务不可用',
  gatewayTimeout: '网关超时',
  csp: `请求被安全策略拦截(CSP)，请检查 ${HOST_CONFIG_FILE} 的 connect-src 配置`,
  cors: '网络/CORS错误，请检查接口域名或后端跨域配置',
  offline: '网络连接失败，请检查网络',
  prepareFailed: (message: string): string => `请求失败: ${message}`,
} as const

/** Toast text for a direct-path failure that came with an HTTP status. */
export function statusToastText(status: number, bodyMessage?: string): string {
  switch (status) {
    case 401: return TEXT.sessionExpired
    case 403: return TEXT.forbidden
    case 404: return TEXT.notFound
    case 408: return TEXT.timeout
    case 500:
    case 502: return TEXT.gateway
    case 503: return TEXT.unavailable
    case 504: return TEXT.gatewayTimeout
    default: return bodyMessage || TEXT.requestFailed
  }
}

/** Toast text for a direct-path failure without a response. */
export function noResponseToastText(message: string): string {
  if (message.includes('Content Security Policy') || message.includes('CSP')) return TEXT.csp
  if (message.includes('Network Error') || message.includes('Failed to fetch')) return TEXT.cors
  return TEXT.offline
}
