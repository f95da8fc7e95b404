import type { AxiosInstance } from 'axios'

declare module 'vue' {
  interface ComponentCustomProperties {
    $http: AxiosInstance
    $setToken: (token: string) => void
    $removeToken: () => void
    $setUserId: (userId: string) => void
    $setMode: (mode: string) => void
    $getMode: () => string
  }
}

export {}
