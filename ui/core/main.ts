// Start-up sequence of the interface.
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { initTheme } from './utils/theme'
import { installInputBlockers } from './inputBlockers'
import { createAppRouter } from './router'
import { installLogger } from './logger/install'
import { info, warn } from './logger/logger'
import { http } from './http/direct'
import { getMode, removeToken, setMode, setToken, setUserId } from './http/session'
import 'element-plus/theme-chalk/dark/css-vars.css'
import './styles/theme.css'

initTheme()

const app = createApp(App)
const pinia = createPinia()

installInputBlockers()

app.use(pinia)
const router = createAppRouter()
app.use(router)
app.config.globalProperties.$http = http
app.config.globalProperties.$setToken = setToken
app.config.globalProperties.$removeToken = removeToken
app.config.globalProperties.$setUserId = setUserId
app.config.globalProperties.$setMode = setMode
app.config.globalProperties.$getMode = getMode

installLogger()

window.addEventListener('beforeunload', () => info('窗口关闭 / 应用退出（beforeunload）', 'app'))
window.addEventListener('online', () => info('网络已恢复在线', 'net'))
window.addEventListener('offline', () => warn('网络已断开', 'net'))

app.mount('#app')
