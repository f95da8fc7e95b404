import { describe, expect, it } from 'vitest'
import deploy from 'virtual:deploy'
import { normalizeMediaUrl, resolveMediaUrl } from './media'

describe('normalizeMediaUrl', () => {
  it.each([
    ['', undefined, ''],
    ['  https://cdn.example/a.mp3  ', undefined, 'https://cdn.example/a.mp3'],
    ['//cdn.example/a.png', undefined, 'https://cdn.example/a.png'],
    ['http//cdn.example/a.png', undefined, 'https://cdn.example/a.png'],
    ['HTTPS//cdn.example/a.png', undefined, 'https://cdn.example/a.png'],
    ['https://https://cdn.example/a.png', undefined, 'https:///cdn.example/a.png'],
    ['http://HTTP://cdn.example/a.png', undefined, 'https:///cdn.example/a.png'],
    ['//https://cdn.example/a.png', undefined, 'https:///cdn.example/a.png'],
    ['https://https:cdn.example/a.png', undefined, 'https://https:cdn.example/a.png'],
    ['/uploads/a.png', 'https://media.example', 'https://media.example/uploads/a.png'],
    ['./uploads/a.png', 'https://media.example', 'https://media.example/uploads/a.png'],
    ['/uploads/a.png', undefined, '/uploads/a.png'],
    ['a.png', 'https://media.example', 'a.png'],
  ])('%j (base %j) → %j', (input, base, expected) => {
    expect(normalizeMediaUrl(input, base)).toBe(expected)
  })

  it('treats null and undefined as empty', () => {
    expect(normalizeMediaUrl(null)).toBe('')
    expect(normalizeMediaUrl(undefined)).toBe('')
  })
})

describe('resolveMediaUrl', () => {
  it('puts the media origin in front of site-relative paths', () => {
    expect(resolveMediaUrl('/a/b.mp4')).toBe(`${deploy.mediaOrigin}/a/b.mp4`)
    expect(resolveMediaUrl('./a/b.mp4')).toBe(`${deploy.mediaOrigin}/a/b.mp4`)
    expect(resolveMediaUrl('b.mp4')).toBe('b.mp4')
    expect(resolveMediaUrl('/x.png', 'https://other.example')).toBe('https://other.example/x.png')
  })
})
