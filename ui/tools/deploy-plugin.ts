// Exposes the deployment settings (deploy/local.json) to the app as the
// virtual module `virtual:deploy`. Only public values live there: the page
// never carries a secret. Evaluation access tokens and object-storage upload
// tokens are issued by the backend to a signed-in learner.
import { readFileSync, existsSync } from 'node:fs'
import { resolve } from 'node:path'
import type { Plugin } from 'vite'

const DEPLOY_ID = 'virtual:deploy'

export interface DeployPaths {
  deployFile: string
}

export function defaultDeployPaths(uiRoot: string): DeployPaths {
  const repo = resolve(uiRoot, '..')
  return { deployFile: process.env.KELVOX_DEPLOY_FILE ?? resolve(repo, 'deploy/local.json') }
}

function readJson(file: string, what: string): Record<string, unknown> {
  if (!existsSync(file)) throw new Error(`${what} not found at ${file}: run scripts/setup first`)
  try {
    return JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>
  } catch (e) {
    throw new Error(`${what} at ${file} is not valid JSON: ${(e as Error).message}`, { cause: e })
  }
}

// Keys that would be secrets if someone added them to the deployment file.
const SECRET_LIKE = /secret|accessKey|password|privateKey/i

export function readDeploy(file: string): Record<string, unknown> {
  const values = readJson(file, 'Deployment settings')
  const leaked = Object.keys(values).filter((k) => SECRET_LIKE.test(k))
  if (leaked.length > 0) {
    throw new Error(`Deployment settings ${file} hold secret-like keys (${leaked.join(', ')}); secrets stay on the server`)
  }
  return values
}

export function deployPlugin(paths: DeployPaths): Plugin {
  return {
    name: 'kelvox-deploy',
    buildStart() {
      this.addWatchFile(paths.deployFile)
      readDeploy(paths.deployFile)
    },
    resolveId(id) {
      return id === DEPLOY_ID ? '\0' + id : null
    },
    load(id) {
      if (id !== '\0' + DEPLOY_ID) return null
      return `export default ${JSON.stringify(readDeploy(paths.deployFile))}`
    },
  }
}
