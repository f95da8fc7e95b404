import { describe, expect, it } from 'vitest'
import { buildUrl, pathAndQuery } from './address'
import { timeoutSeconds } from './client'

const BASE = 'http://api.example/pcapi'

describe('buildUrl', () => {
  it.each<[string, string, Record<string, unknown> | undefined, string]>([
    ['relative path', '/personal/index', undefined, `${BASE}/personal/index`],
    ['path without slash', 'personal/index', undefined, `${BASE}/personal/index`],
    ['query in key order, nulls dropped', '/test_paper/lists', { page: 1, limit: 20, keyword: null }, `${BASE}/test_paper/lists?page=1&limit=20`],
    ['space as plus', '/s', { q: 'a b&c' }, `${BASE}/s?q=a+b%26c`],
    ['existing question mark', '/s?x=1', { y: 2 }, `${BASE}/s?x=1&y=2`],
    ['empty query', '/s', {}, `${BASE}/s`],
    ['only undefined values', '/s', { a: undefined }, `${BASE}/s`],
    ['absolute path unchanged, query dropped', 'HTTPS://other.example/pcapi/x', { page: 1 }, 'HTTPS://other.example/pcapi/x'],
  ])('%s', (_name, path, query, expected) => {
    expect(buildUrl(BASE, path, query)).toBe(expected)
  })

  it('joins a base that ends with a slash', () => {
    expect(buildUrl('http://a/', 'x')).toBe('http://a/x')
  })
})

describe('pathAndQuery', () => {
  it('labels requests by path and query, or the whole text', () => {
    expect(pathAndQuery('http://a.example/pcapi/x?y=1')).toBe('/pcapi/x?y=1')
    expect(pathAndQuery('not a url')).toBe('not a url')
  })
})

describe('timeoutSeconds', () => {
  it.each([
    [60000, 60],
    [1, 1],
    [undefined, 30],
    [0, 30],
    [1500, 2],
  ])('%s ms → %s s', (ms, s) => {
    expect(timeoutSeconds(ms)).toBe(s)
  })
})
