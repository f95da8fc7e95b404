// Platform code sent to the backend: 2 on macOS, 1 otherwise.
export type PlatformCode = 1 | 2

export function platformCodeOf(userAgent: string): PlatformCode {
  return /macintosh|mac os x/i.test(userAgent) ? 2 : 1
}

export function platformNameOf(code: PlatformCode): 'Windows' | 'MacOS' {
  return code === 2 ? 'MacOS' : 'Windows'
}

export function currentPlatformCode(): PlatformCode {
  return platformCodeOf(typeof navigator === 'undefined' ? '' : navigator.userAgent)
}

export function currentPlatformName(): 'Windows' | 'MacOS' {
  return platformNameOf(currentPlatformCode())
}
