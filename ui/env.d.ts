/// <reference types="vite/client" />
/// <reference types="vitest/config" />

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}

declare module 'virtual:deploy' {
  const deploy: {
    siteOrigin: string
    siteDomain: string
    storageOrigin: string
    uploadHost: string
    uploadDomain: string
    bucket: string
    keyPrefix: string
    mediaOrigin: string
    mediaDomain: string
    dealerCode: string
    evalDomain: string
    evalHost: string
    evalAppId: string
    updateEndpoint: string
    [key: string]: unknown
  }
  export default deploy
}

declare const __APP_VERSION__: string

interface HostBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>
}

interface Window {
  __HOST__?: HostBridge
}
