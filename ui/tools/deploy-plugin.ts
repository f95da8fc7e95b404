// Exposes the deployment settings (deploy/local.json) and this machine's
// generated secrets to the app as two virtual modules:
//   virtual:deploy          – public values (origins, dealer code, ...)
//   virtual:deploy-secrets  – storage key pair and evaluation app secret
// Secrets live in their own module so that only the code that needs them
// (the recording upload and the speech kit) carries them in its chunk.
import { readFileSync, existsSync } from 'node:fs'
import { resolve } from 'node:path'
import type { Plugin } from 'vite'

const DEPLOY_ID = 'virtual:deploy'
const SECRETS_ID = 'virtual:deploy-secrets'

export interface DeployPaths {
  deployFile: string
  secretsFile: string
}

export function defaultDeployPaths(uiRoot: string): DeployPaths {
  const repo = resolve(uiRoot, '..')
  return {
    deployFile: process.env.KELVOX_DEPLOY_FILE ?? resolve(repo, 'deploy/local.json'),
    secretsFile: resolve(repo, 'deploy/.secrets/secrets.json'),
  }
}

function readJson(file: string, what: string): Record<string, unknown> {
  if (!existsSync(file)) throw new Error(`${what} not found at ${file}: run scripts/setup first`)
  try {
    return JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>
  } catch (e) {
    throw new Error(`${what} at ${file} is not valid JSON: ${(e as Error).message}`, { cause: e })
  }
}

const REQUIRED_SECRETS = ['storageAccessKey', 'storageSecretKey', 'evalAppSecret'] as const

export function readSecrets(file: string): Record<string, string> {
  const raw = readJson(file, 'Local secrets file (deploy/.secrets/secrets.json)')
  const out: Record<string, string> = {}
  for (const key of REQUIRED_SECRETS) {
    const value = raw[key]
    if (typeof value !== 'string' || value === '') {
      throw new Error(`Local secrets file ${file} lacks "${key}": run scripts/setup (scripts/gen-secrets) to create it`)
    }
    out[key] = value
  }
  return out
}

export function deployPlugin(paths: DeployPaths): Plugin {
  let isBuild = false
  return {
    name: 'kelvox-deploy',
    configResolved(config) {
      isBuild = config.command === 'build' && config.mode !== 'test'
    },
    buildStart() {
      this.addWatchFile(paths.deployFile)
      readJson(paths.deployFile, 'Deployment settings')
      // A release build must carry the secrets; fail early and clearly.
      if (isBuild) readSecrets(paths.secretsFile)
    },
    resolveId(id) {
      if (id === DEPLOY_ID || id === SECRETS_ID) return '\0' + id
      return null
    },
    load(id) {
      if (id === '\0' + DEPLOY_ID) {
        const values = readJson(paths.deployFile, 'Deployment settings')
        return `export default ${JSON.stringify(values)}`
      }
      if (id === '\0' + SECRETS_ID) {
        return `export default ${JSON.stringify(readSecrets(paths.secretsFile))}`
      }
      return null
    },
  }
}
