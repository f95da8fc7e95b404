// The router: history mode, the global guard, completion and error hooks.
import { createRouter, createWebHistory, type Router, type RouteRecordRaw } from 'vue-router'
import { error, info } from '../logger/logger'
import { beforeEachGuard } from './guard'
import { releaseNavigation } from './navigationLock'
import { routes as appRoutes } from './routes'

declare module 'vue-router' {
  interface RouteMeta {
    title?: string
  }
}

export function createAppRouter(routes: RouteRecordRaw[] = appRoutes, history = createWebHistory('/')): Router {
  const router = createRouter({
    history,
    routes,
    scrollBehavior(_to, _from, savedPosition) {
      return savedPosition ?? { top: 0 }
    },
  })
  router.beforeEach((to) => beforeEachGuard(to))
  router.afterEach((to, from, failure) => {
    if (failure) return
    releaseNavigation(60)
    info(`页面 ${from.path} → ${to.path}`, 'route')
  })
  router.onError((err: unknown) => {
    console.warn('[router] 路由跳转失败:', err)
    error(`路由跳转失败 ${err instanceof Error ? err.message : String(err)}`, 'route')
    releaseNavigation(0)
  })
  return router
}
