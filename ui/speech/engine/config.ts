// The engine configuration copied into every engine a screen creates. The
// kit gets its access token from the backend through `tokenProvider`; no
// application secret is compiled into the page.
import { deploy } from '@/core/config'
import { evalTokenProvider } from '../tokens/provider'

export const LANG_TYPE = 'zh-cmn-Hans-CN'

export const CORE_TYPE = {
  langType: LANG_TYPE,
  sampleRate: 16000,
  looseness: 4,
  scale: 100,
  ratio: 1,
  audioUrl: true,
  realtime: true,
  maxPrefixSilence: 0,
  maxSuffixSilence: 0,
  connti: 0,
  mini: 0,
  precision: '0',
  pauseInterval: 400,
  clientData: '',
  userId: '',
  format: 'pcm',
} as const

export interface EngineConfig {
  domain: string
  appId: string
  deviceId: string
  groupId: string
  log: boolean
  coreType: Record<string, unknown>
  tokenProvider: () => Promise<{ token: string; expiresIn: number }>
}

export function engineConfig(): EngineConfig {
  return {
    domain: deploy.evalDomain,
    appId: deploy.evalAppId,
    deviceId: '',
    groupId: '',
    log: true,
    coreType: { ...CORE_TYPE },
    tokenProvider: () => evalTokenProvider(),
  }
}
