// Light and dark colour themes, stored under "app-theme".
import { readLocal, writeLocal } from './storage'

export type Theme = 'light' | 'dark'
export const THEME_KEY = 'app-theme'
export const THEME_EVENT = 'theme-change'

export function readTheme(): Theme {
  const stored = readLocal(THEME_KEY)
  return stored === 'dark' || stored === 'light' ? stored : 'light'
}

export function applyTheme(theme: Theme): void {
  if (typeof document === 'undefined') return
  const root = document.documentElement
  root.classList.toggle('dark', theme === 'dark')
  root.setAttribute('data-theme', theme)
  root.style.colorScheme = theme
  window.dispatchEvent(new CustomEvent<Theme>(THEME_EVENT, { detail: theme }))
}

export function setTheme(theme: Theme): void {
  applyTheme(theme)
  writeLocal(THEME_KEY, theme)
}

export function initTheme(): Theme {
  const theme = readTheme()
  applyTheme(theme)
  return theme
}

export function documentIsDark(): boolean {
  return typeof document !== 'undefined' && document.documentElement.classList.contains('dark')
}
